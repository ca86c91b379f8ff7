#pragma once

// The zone the local clock is read from, as the task runner stamps it: a
// digest of TZ and the identity of the zone file it names (/etc/localtime
// without it). Due times are instants worked out in one zone; after a change
// of zone they wait for a full tick. Header only and free of Qt: the
// every-minute runner, which loads no library, compares it too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace TaskZone {

inline std::string ZoneStamp()
{
    const char* tz = std::getenv("TZ");
    std::uint64_t h = 1469598103934665603ull;
    std::string file = "/etc/localtime";
    if (tz) {
        for (const char* c = tz; *c; ++c) {
            h ^= static_cast<unsigned char>(*c);
            h *= 1099511628211ull;
        }
        const char* name = *tz == ':' ? tz + 1 : tz;
        const char* dir = std::getenv("TZDIR");
        if (*name == '/')
            file = name;
        else if (*name)
            file = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + '/' + name;
    }
    char text[160];
    struct stat st { };
    if (::stat(file.c_str(), &st) == 0)
        std::snprintf(text, sizeof text, "%s%llx:%llx.%llx.%llx.%lld.%ld", tz ? "" : "-",
            static_cast<unsigned long long>(h), static_cast<unsigned long long>(st.st_dev),
            static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
    else
        std::snprintf(text, sizeof text, "%s%llx:none", tz ? "" : "-", static_cast<unsigned long long>(h));
    return text;
}

} // namespace TaskZone
