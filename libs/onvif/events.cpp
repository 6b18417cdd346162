#include "onvif/events.h"

#include <chrono>

#include "onvif/address.h"
#include "onvif/camera.h"
#include "platform/text_rules.h"

namespace zeb::onvif {

namespace {

constexpr char kCreateAction[] =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest";
constexpr char kPullAction[] =
    "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest";
constexpr char kRenewAction[] =
    "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest";
constexpr char kUnsubscribeAction[] =
    "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest";
constexpr long kUnsubscribeTimeoutMs = 2000;
constexpr int kMessageLimit = 32;

std::int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// "tns1:RuleEngine/CellMotionDetector/Motion" without its prefix, whatever the camera calls it.
std::string_view TopicPath(std::string_view topic) {
    auto colon = topic.find(':');
    return colon == std::string_view::npos ? topic : topic.substr(colon + 1);
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::optional<bool> Truth(std::string_view v) {
    if (v == "true" || v == "1") return true;
    if (v == "false" || v == "0") return false;
    return std::nullopt;
}

// The camera's remaining subscription time in milliseconds, from an answer's
// TerminationTime and CurrentTime (both on the camera's clock).
std::optional<std::int64_t> Remaining(const Element& response) {
    auto end = ParseUtc(response.FindText("TerminationTime"));
    auto now = ParseUtc(response.FindText("CurrentTime"));
    if (!end) return std::nullopt;
    if (!now) return std::nullopt;
    return *end - *now;
}

}  // namespace

std::vector<CameraEvent> ParseNotifications(const Element& body, std::int64_t clockOffsetMs) {
    std::vector<CameraEvent> out;
    for (const Element* n : body.FindAll("NotificationMessage")) {
        CameraEvent event;
        event.topic = platform::CleanCameraText(n->FindText("Topic"), 128);
        const std::string_view path = TopicPath(event.topic);
        if (EndsWith(path, "CellMotionDetector/Motion") ||
            EndsWith(path, "VideoSource/MotionAlarm"))
            event.kind = CameraEvent::Kind::kMotion;
        else if (path.find("DigitalInput") != std::string_view::npos)
            event.kind = CameraEvent::Kind::kInput;
        else
            continue;
        const Element* outer = n->Child("Message");
        const Element* message = outer != nullptr ? outer->Child("Message") : nullptr;
        if (message == nullptr) message = outer;
        if (message == nullptr) continue;
        if (auto at = ParseUtc(message->Attribute("UtcTime"))) event.utcMs = *at - clockOffsetMs;
        if (const Element* source = message->Child("Source"))
            if (const Element* item = source->Child("SimpleItem"))
                event.source = platform::CleanCameraText(item->Attribute("Value"), 64);
        const Element* data = message->Child("Data");
        std::optional<bool> state;
        if (data != nullptr)
            for (const Element* item : data->Children("SimpleItem"))
                if (!state) state = Truth(item->Attribute("Value"));
        if (!state) continue;
        event.active = *state;
        out.push_back(std::move(event));
    }
    return out;
}

PullPointSubscription::PullPointSubscription(CameraTarget target, EventSettings settings,
                                             EventCallback onEvent, StateCallback onState)
    : target_(std::move(target)),
      settings_(settings),
      onEvent_(std::move(onEvent)),
      onState_(std::move(onState)) {
    thread_ = std::thread([this] { Run(); });
}

PullPointSubscription::~PullPointSubscription() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Status PullPointSubscription::LastStatus() const {
    std::lock_guard<std::mutex> hold(lock_);
    return status_;
}

void PullPointSubscription::Report(Status status) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        status_ = status;
    }
    if (onState_) onState_(status);
}

void PullPointSubscription::Run() {
    while (!stop_) {
        OnvifCamera camera(target_);
        camera.Soap().SetStop(&stop_);
        Subscription(camera);
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait_for(hold, std::chrono::milliseconds(settings_.retryMs),
                       [this] { return stop_.load(); });
    }
}

void PullPointSubscription::Subscription(OnvifCamera& camera) {
    Status s = camera.Connect();
    if (!s.ok()) return Report(s);
    if (camera.Services().events.empty() || !camera.Services().pullPoint)
        return Report({kErrNotOffered, "camera offers no PullPoint events"});
    SoapClient& soap = camera.Soap();
    const std::string term = Duration(settings_.terminationSeconds);
    SoapRequest create{camera.Services().events, kCreateAction,
                       "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>" + term +
                           "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>"};
    Envelope answer;
    if (s = soap.Call(create, &answer); !s.ok()) {
        if (s.code != kErrStopped) Report({s.code, "event subscription failed: " + s.reason});
        return;
    }
    const Element* created = answer.body.Child("CreatePullPointSubscriptionResponse");
    const std::string given = created != nullptr ? created->FindText("Address") : std::string();
    auto moved = OnCameraHost(given, target_.deviceUrl);
    if (!moved || moved->rfind("http://", 0) != 0)
        return Report({kErrMalformed, "camera gave no subscription address"});
    const std::string address = *moved;
    ++subscriptions_;
    Report({kOk, "subscribed"});
    const std::int64_t termMs = settings_.terminationSeconds * 1000LL;
    std::int64_t endsAt = SteadyMs() + Remaining(*created).value_or(termMs);
    const std::int64_t pullMs = settings_.pullTimeoutSeconds * 1000LL;

    Status ended;
    while (!stop_) {
        // Renewed while a whole long-poll and a request's time still fit.
        if (endsAt - SteadyMs() < pullMs + target_.timeoutMs) {
            SoapRequest renew{address, kRenewAction,
                              "<wsnt:Renew><wsnt:TerminationTime>" + term +
                                  "</wsnt:TerminationTime></wsnt:Renew>",
                              true, true};
            if (s = soap.Call(renew, &answer); !s.ok()) {
                ended = {s.code, "event renewal failed: " + s.reason};
                break;
            }
            const Element* r = answer.body.Child("RenewResponse");
            endsAt = SteadyMs() + (r != nullptr ? Remaining(*r).value_or(termMs) : termMs);
        }
        SoapRequest pull{address,
                         kPullAction,
                         "<tev:PullMessages><tev:Timeout>" +
                             Duration(settings_.pullTimeoutSeconds) +
                             "</tev:Timeout><tev:MessageLimit>" + std::to_string(kMessageLimit) +
                             "</tev:MessageLimit></tev:PullMessages>",
                         true,
                         true,
                         pullMs + target_.timeoutMs};
        if (s = soap.Call(pull, &answer); !s.ok()) {
            ended = {s.code, "event pull failed: " + s.reason};
            break;
        }
        if (const Element* r = answer.body.Child("PullMessagesResponse")) {
            if (auto left = Remaining(*r)) endsAt = SteadyMs() + *left;
            for (const CameraEvent& e : ParseNotifications(*r, soap.ClockOffsetMs()))
                if (onEvent_) onEvent_(e);
        }
    }
    if (!stop_) return Report(ended);
    // Stopped: the camera forgets the subscription now rather than at its end.
    SoapClient bye = soap;
    bye.SetStop(nullptr);
    SoapRequest unsubscribe{address, kUnsubscribeAction,   "<wsnt:Unsubscribe/>", true,
                            true,    kUnsubscribeTimeoutMs};
    bye.Call(unsubscribe, nullptr);
}

}  // namespace zeb::onvif
