/*
 * Turns the prober's callback-based start into a blocking call that returns one echo's completion.
 */
#include "tests/support/waited_echo.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace quorbel::testing {

EchoCompletion probeAndWait(EchoProber& prober, const std::string& hostText, int timeoutMs) {
    // Shared: the prober may hold on to the callback after it ran.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<EchoCompletion> completion;
    };
    // Held by shared_ptr, so the callback's copy keeps the mutex and the result alive after this
    // function returns.
    auto waiter = std::make_shared<Waiter>();
    prober.startProbe(hostText, timeoutMs, [waiter](const EchoCompletion& completion) {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->completion = completion;
        }
        waiter->ended.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    // The predicate covers a callback that ran before the wait began, even inside startProbe, and
    // spurious wakeups. With no completion, the call blocks indefinitely.
    waiter->ended.wait(lock, [&] { return waiter->completion.has_value(); });
    return *waiter->completion;
}

}  // namespace quorbel::testing
