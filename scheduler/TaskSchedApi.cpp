/*
 * Creates the shared task service object used by the scheduler classes.
 */
#include "TaskSchedApi.h"

std::shared_ptr<TTaskService> CoTaskScheduler_::Create()
{
    return std::make_shared<TTaskService>();
}
