#include "monitor/echo_probe.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/echo_dispatcher.h"
#include "monitor/echo_outcome.h"
#include "monitor/icmp_socket.h"

namespace quorbel {
namespace {

struct StatusText {
    std::uint32_t status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {0, "成功"},
    {11001, "缓冲区太小"},
    {11002, "目标网络不可到达"},
    {11003, "目标主机不可到达"},
    {11004, "目标协议不可到达"},
    {11005, "目标端口不可到达"},
    {11006, "没有资源"},
    {11007, "错误的选项"},
    {11009, "包太大"},
    {11010, "请求超时"},
    {11011, "请求错误"},
    {11012, "路由错误"},
    {11013, "ttl   响应超时"},
    {11014, "ttl   到达超时"},
    {11015, "参数问题"},
    {11016, "路源消失"},
    {11017, "选项太多"},
    {11018, "目标错误"},
    {11019, "地址被删除"},
    {11020, "特殊MTU改变"},
    {11021, "MTU改变"},
    {11022, "卸载"},
    {11023, "地址已增加"},
    {11050, "一般性错误"},
    {11255, "解析中"},
    {500, "Ping   超时"},
};

}  // namespace

std::string echoStatusText(std::uint32_t status) {
    const auto* found = std::find_if(std::begin(kStatusTexts), std::end(kStatusTexts),
                                     [status](const StatusText& entry) { return entry.status == status; });
    return found != std::end(kStatusTexts) ? found->text : "未知错误";
}

void EchoProber::startProbe(std::string hostText, int timeoutMs, ProbeCallback done) {
    std::vector<ProbeRequest> requests;
    requests.push_back(ProbeRequest{std::move(hostText), timeoutMs, std::move(done)});
    startProbes(std::move(requests));
}

ProbeResult EchoProber::probe(const std::string& hostText, int timeoutMs, EchoReply& reply, std::string& statusText) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<EchoCompletion> completion;
    };
    auto waiter = std::make_shared<Waiter>();
    startProbe(hostText, timeoutMs, [waiter](const EchoCompletion& completion) {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->completion = completion;
        }
        waiter->ended.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    waiter->ended.wait(lock, [&] { return waiter->completion.has_value(); });
    if (waiter->completion->statusText) {
        reply = waiter->completion->reply;
        statusText = *waiter->completion->statusText;
    }
    return waiter->completion->result;
}

SystemEchoProber::SystemEchoProber() : dispatcher_(std::make_unique<EchoDispatcher>()) {}

SystemEchoProber::~SystemEchoProber() = default;

void SystemEchoProber::startProbes(std::vector<ProbeRequest> requests) {
    std::vector<EchoJob> jobs;
    jobs.reserve(requests.size());
    std::vector<ProbeCallback> unresolved;
    for (ProbeRequest& request : requests) {
        const std::optional<IpAddress> target = resolveAddress(request.hostText);
        if (!target) {
            unresolved.push_back(std::move(request.done));
            continue;
        }
        jobs.push_back(EchoJob{*target, effectiveTimeoutMs(request.timeoutMs), std::move(request.done)});
    }
    if (!jobs.empty()) dispatcher_->submit(std::move(jobs));
    // No echo was sent: a miss without a status.
    for (ProbeCallback& done : unresolved) done(EchoCompletion{});
}

int probe(const std::string& hostText, int timeoutMs, EchoReply& reply, std::string& statusText) {
    SystemEchoProber prober;
    return prober.probe(hostText, timeoutMs, reply, statusText).elapsedMs;
}

}  // namespace quorbel
