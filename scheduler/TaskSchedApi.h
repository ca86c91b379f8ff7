#pragma once
// The task scheduler service the task classes connect to: the suite's own
// per-user scheduler (platform/TaskService), created by the factory of the
// scheduler class.
#include "TaskService.h"

#include <memory>

class CoTaskScheduler_ {
public:
    // The service of this computer and user; not connected yet.
    static std::shared_ptr<TTaskService> Create();
};
