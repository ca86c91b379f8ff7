// Throughput of the engine's AES stream decryption and of the inflate stream,
// both on 64 MiB held in memory, so the figures show the engine's own cost.
#include "AesLib.h"
#include "Streams.h"
#include "ZLibEx.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

constexpr std::int64_t kSize = 64 << 20;

// Swallows what is written: the benchmark measures decoding, not copying.
class TNullStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override { return Count; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
};

// Text-like data: words from a small vocabulary, compressible like documents.
QByteArray sampleData()
{
    static const char* const words[] = { "backup ", "restore ", "archive ", "file ", "folder ", "the ", "of ",
        "and ", "2024 ", "data\n", "zip ", "copy " };
    std::mt19937 gen(42);
    QByteArray data;
    data.reserve(kSize + 16);
    while (data.size() < kSize)
        data += words[gen() % 12];
    data.truncate(kSize);
    return data;
}

void BM_AesDecrypt(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    TMemoryStream plain(sampleData());
    TMemoryStream encrypted;
    TEncryption enc("benchmark password", mode, 0x80000);
    if (!enc.EncryptStream(plain, encrypted, false)) {
        state.SkipWithError("encryption failed");
        return;
    }
    TEncryption dec("benchmark password", mode, 0x80000);
    TNullStream sink;
    for (auto _ : state) {
        encrypted.SetPosition(0);
        if (dec.DecryptStreamEx(encrypted, &sink, encrypted.Size(), false) != orOk)
            state.SkipWithError("decryption failed");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_AesDecrypt)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_Inflate(benchmark::State& state)
{
    const QByteArray data = sampleData();
    z_stream zs {};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray packed(static_cast<int>(deflateBound(&zs, data.size())), 0);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = static_cast<uInt>(packed.size());
    deflate(&zs, Z_FINISH);
    packed.truncate(static_cast<int>(zs.total_out));
    deflateEnd(&zs);

    TMemoryStream src(packed);
    QByteArray out(0x80000, 0);
    for (auto _ : state) {
        src.SetPosition(0);
        TZDecompressionStream z(src, packed.size(), -15);
        std::int64_t total = 0;
        for (std::int64_t n; (n = z.Read(out.data(), out.size())) > 0;)
            total += n;
        if (total != kSize)
            state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.counters["ratio"] = static_cast<double>(kSize) / packed.size();
}
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);

} // namespace

// With LV_BENCH_DATA=FILE the sample data are also written to FILE, so the
// command-line tools can be timed on the very same bytes (see README.md).
int main(int argc, char** argv)
{
    if (const char* file = std::getenv("LV_BENCH_DATA")) {
        const QByteArray data = sampleData();
        if (FILE* f = std::fopen(file, "wb")) {
            std::fwrite(data.constData(), 1, static_cast<size_t>(data.size()), f);
            std::fclose(f);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
