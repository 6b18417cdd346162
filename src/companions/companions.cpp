#include "companions/companions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/text_rules.h"

namespace zeb::companions {

namespace {

bool NotFoundCode(int result) {
    return result == platform::kStartFileNotFound || result == 3 ||
           result == platform::kStartBadFormat;
}

bool Started(int result) {
    return result >= 31;
}

}  // namespace

bool ResolverHostAddress::LocalIPv4(std::string& address) {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) return false;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    bool ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)) != nullptr;
    freeaddrinfo(list);
    if (ok) address = text;
    return ok;
}

int CompanionControl::Run_SandpiperWebServer() {
    if (d_.windows.WindowExists(kWebServerClass)) return 1;
    Log("Unload SandpiperWebServer failed.");
    const int result =
        d_.launcher.StartProgram(kWebServerProgram, {std::to_string(d_.settings.WebPort())});
    if (Started(result)) {
        webStarted_ = true;
        Log("Run Sandpiper web server succeed.");
        return 1;
    }
    if (result == platform::kStartOutOfResources) {
        Log("Out of memory. / Out of resource.");
    } else if (NotFoundCode(result)) {
        Log("Not found SandpiperWebServer.exe");
    } else {
        Log("Unload SandpiperWebServer failed.");
    }
    return 0;
}

int CompanionControl::Run_NVRStreamRelay() {
    if (d_.windows.WindowExists(kStreamRelayTitle)) return 1;
    const int result = d_.launcher.StartProgram(kStreamRelayProgram,
                                                {"16", std::to_string(d_.settings.RemotePort())});
    Log("StreamRelay on.");
    if (result >= 1 && result <= 30)
        Log(NotFoundCode(result) ? "Not found StreamRelay.exe" : "StreamRelay on.");
    if (Started(result)) relayStarted_ = true;
    return Started(result) ? 1 : 0;
}

int CompanionControl::Run_Plover() {
    if (d_.windows.WindowExists(kPloverTitle)) {
        d_.windows.PostClose(kPloverTitle);
        Log("Unload Plover succeed.");
    }
    const int result = d_.launcher.StartProgram(kPloverProgram, {});
    if (Started(result)) {
        Log("Run Plover succeed.");
        return 1;
    }
    if (result == platform::kStartOutOfResources) {
        Log("Out of memory. / Out of resource.");
    } else if (NotFoundCode(result)) {
        Log("Not found Plover.exe");
    }
    return 0;
}

int CompanionControl::Unload(const char* endpoint, std::atomic<bool>& started) {
    bool closed = d_.windows.PostClose(endpoint);
    constexpr int kStepMs = 50;
    for (int waited = 0; !closed && started && waited < kEndpointWaitMs; waited += kStepMs) {
        if (d_.wait)
            d_.wait(kStepMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        closed = d_.windows.PostClose(endpoint);
    }
    started = false;
    return closed ? 1 : 0;
}

int CompanionControl::Unload_SandpiperWebServer() {
    return Unload(kWebServerClass, webStarted_);
}

int CompanionControl::Unload_NVRStreamRelay() {
    return Unload(kStreamRelayTitle, relayStarted_);
}

int CompanionControl::Unload_Plover() {
    return d_.windows.PostDestroy(kPloverTitle) ? 1 : 0;
}

void CompanionControl::Log_ModuleVersions() {
    std::string version = d_.storeVersion ? d_.storeVersion() : std::string();
    if (version.empty()) version = "Unable to get Version Info";
    std::string compact;
    for (char c : version)
        if (c != ' ') compact.push_back(c);
    Log("NVR File System ver.: " + compact);
    Log("NVR Server ver.: SandpiperWebServer v1.0.11.0520");
    Log("NVR Main ver.: ZEB NVR v1.0.12.0621");
}

std::string CompanionControl::DefUrlText(const std::string& address) {
    const std::string port = ":" + std::to_string(d_.settings.WebPort());
    // Every value is a JSON string literal: a stored name cannot end the string.
    std::string text = "var DefURL = " + platform::JsonString(address + port) + ";\n";
    const std::string router = d_.settings.DdnsEnabled()
                                   ? d_.settings.DdnsName() + "." + d_.settings.DdnsDomain() + port
                                   : std::string();
    return text + "var RouterURL = " + platform::JsonString(router) + ";";
}

int CompanionControl::Set_LocalIPAddress_forSilverLight() {
    std::string address;
    const std::string path =
        (d_.appDataPath ? d_.appDataPath() : std::string()) + "/ZEB NVR/Web/DefURL.js";
    // An unresolvable host name fails like a file that cannot be opened.
    int fd = -1;
    if (d_.host.LocalIPv4(address))
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Log("Set_LocalIPAddress_forSilverLight() error!");
        return 0;
    }
    const std::string text = DefUrlText(address);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok) {
        Log("Set_LocalIPAddress_forSilverLight() error!");
        return 0;
    }
    Log("Update DefURL.js succeed.");
    return 1;
}

void CompanionControl::OpenWebSetup() {
    std::string address;
    if (!d_.host.LocalIPv4(address)) address = "127.0.0.1";
    const std::string url = "http://" + address + ":" + std::to_string(d_.settings.WebPort());
    if (d_.headless) {
        Log("NVR setup: " + url);
        return;
    }
    d_.launcher.ShellOpen(url);
}

}  // namespace zeb::companions
