#pragma once

// The environment the ticker gives the task runner, as it is recorded in
// tick.environ for a person's --run: every entry with a '=', sorted by its
// bytes, each ended by a NUL; the runner's own test settings (LV_TASK_TEST_)
// are no part of it. Header only and free of Qt: the every-minute runner,
// which loads no library, compares the record with its own environment, so
// a change (a variable added to the crontab or removed) is recorded by the
// minute it happens in, also when nothing is due.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace TaskEnvironment {

inline bool RunnerSetting(const char* Entry)
{
    return std::strncmp(Entry, "LV_TASK_TEST_", 13) == 0;
}

inline std::string Recorded()
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
        if (std::strchr(*e, '=') && !RunnerSetting(*e))
            entries.emplace_back(*e);
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& e : entries) {
        text += e;
        text += '\0';
    }
    return text;
}

} // namespace TaskEnvironment
