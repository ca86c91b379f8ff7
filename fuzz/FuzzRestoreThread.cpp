// A restore worker on a backup file, restored into a folder of its own as the
// restore program restores it, with the seeds' password. Built once per
// worker: LV_FUZZ_WORKER names the class (TDecryptThread, TGUnZipThread,
// TUnZipThread), LV_FUZZ_FILE the name the file gets.
#include "FuzzSupport.h"
#include "RestoreThreads.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const QString source = FuzzFile(Data, Size, QStringLiteral(LV_FUZZ_FILE));
    const QString dest = FuzzOutputFolder() + QStringLiteral("/restored");
    LV_FUZZ_WORKER worker(source, dest, &FuzzDecryption(), 0x10000, tpNormal);
    worker.Overwrite = true;
    worker.Start();
    WaitForWorker(worker);
    return 0;
}
