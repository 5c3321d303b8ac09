/*
 * Backs a mutex and a condition variable with Windows' slim lock primitives, each kept in a single
 * pointer-sized slot of its object.
 */
#include "common/base/sync.h"

#include <windows.h>

namespace qd {
namespace {

// The slots are reinterpreted in place, so the sizes must match exactly.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

PSRWLOCK srw(void*& slot) { return reinterpret_cast<PSRWLOCK>(&slot); }
PCONDITION_VARIABLE condition(void*& slot) { return reinterpret_cast<PCONDITION_VARIABLE>(&slot); }

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(srw(lock_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(srw(lock_)); }

void ConditionVariable::notify_one() { WakeConditionVariable(condition(variable_)); }
void ConditionVariable::notify_all() { WakeAllConditionVariable(condition(variable_)); }

// The final 0 says the lock is held exclusively, the mode Mutex::lock() takes.
void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  // With INFINITE it returns only once woken (or spuriously), holding the lock again.
  SleepConditionVariableSRW(condition(variable_), srw(lock.mutex()->lock_), INFINITE, 0);
}

}  // namespace qd
