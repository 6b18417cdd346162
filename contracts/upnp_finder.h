// Contract of the UPnP device-finder library (ScoutModule): a finder that runs
// asynchronous searches and reports each device found, and the searches' end,
// to a callback object that keeps the device list. The finder delivers every
// callback on the loop it was given (the controller's), so the callback object
// and its list are only ever touched on that thread.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zeb::scout {

// A device as its description document gives it. Every getter answers false
// when the device does not have that property.
class IUPnPDevice {
  public:
    virtual ~IUPnPDevice() = default;
    virtual bool get_ModelName(std::wstring* out) const = 0;
    virtual bool get_PresentationURL(std::wstring* out) const = 0;
    virtual bool get_UniqueDeviceName(std::wstring* out) const = 0;
    virtual bool get_SerialNumber(std::wstring* out) const = 0;
};

struct UPnPDeviceInfo {
    std::wstring udn;
    std::wstring serialNumber;
    std::wstring modelName;
    std::wstring friendlyName;
    std::wstring presentationURL;  // absolute, or empty when the device names none
    std::string location;          // where the description was read
    bool hasModelName = false;
    bool hasPresentationURL = false;
};

// The plain device object the finders hand out.
class UPnPDevice final : public IUPnPDevice {
  public:
    explicit UPnPDevice(UPnPDeviceInfo info) : info_(std::move(info)) {}
    bool get_ModelName(std::wstring* out) const override {
        return Give(info_.hasModelName, info_.modelName, out);
    }
    bool get_PresentationURL(std::wstring* out) const override {
        return Give(info_.hasPresentationURL, info_.presentationURL, out);
    }
    bool get_UniqueDeviceName(std::wstring* out) const override {
        return Give(!info_.udn.empty(), info_.udn, out);
    }
    bool get_SerialNumber(std::wstring* out) const override {
        return Give(!info_.serialNumber.empty(), info_.serialNumber, out);
    }
    const UPnPDeviceInfo& Info() const { return info_; }

  private:
    static bool Give(bool has, const std::wstring& value, std::wstring* out) {
        if (!has || out == nullptr) return false;
        *out = value;
        return true;
    }
    UPnPDeviceInfo info_;
};

using UPnPDevicePtr = std::shared_ptr<IUPnPDevice>;

class CASyncUPnPDeviceFinder;

// The callback object: keeps the devices of the current search. Derive from it
// to hear of devices (AddDevice) and of the end of a search (SearchComplete).
class CAsyncUpnpDeviceFinderImpl {
  public:
    explicit CAsyncUpnpDeviceFinderImpl(CASyncUPnPDeviceFinder* pFinder) : m_pFinder(pFinder) {}
    virtual ~CAsyncUpnpDeviceFinderImpl() = default;
    CAsyncUpnpDeviceFinderImpl(const CAsyncUpnpDeviceFinderImpl&) = delete;
    CAsyncUpnpDeviceFinderImpl& operator=(const CAsyncUpnpDeviceFinderImpl&) = delete;

    // Adds the device to the list: 0 added, 1 a device of that name is already
    // listed (nothing changes), -1 no device.
    virtual int AddDevice(UPnPDevicePtr device) {
        if (!device) return -1;
        std::wstring udn;
        if (device->get_UniqueDeviceName(&udn) && FindDeviceByUDN(udn) >= 0) return 1;
        AddDeviceList(std::move(device));
        return 0;
    }
    // 0 removed, -1 not listed.
    virtual int RemoveDevice(const std::wstring& udn) { return DeleteDeviceList(udn); }
    virtual void SearchComplete() {}
    // Forgets every listed device; the number forgotten.
    virtual int ClearDevice() { return DeleteAllDeviceList(); }
    virtual UPnPDevicePtr GetByUDN(const std::wstring& udn) { return At(FindDeviceByUDN(udn)); }
    virtual UPnPDevicePtr GetBySerial(const std::wstring& serial) {
        return At(FindDeviceBySerial(serial));
    }
    virtual void AddDeviceList(UPnPDevicePtr device) { m_devices.push_back(std::move(device)); }
    virtual int DeleteDeviceList(const std::wstring& udn) {
        int pos = FindDeviceByUDN(udn);
        if (pos < 0) return -1;
        m_devices.erase(m_devices.begin() + pos);
        return 0;
    }
    virtual int DeleteAllDeviceList() {
        int n = static_cast<int>(m_devices.size());
        m_devices.clear();
        return n;
    }
    // List positions: 0-based, -1 when not listed.
    virtual int FindDeviceByUDN(const std::wstring& udn) {
        return Find(udn, &IUPnPDevice::get_UniqueDeviceName);
    }
    virtual int FindDeviceBySerial(const std::wstring& serial) {
        return Find(serial, &IUPnPDevice::get_SerialNumber);
    }

    std::size_t DeviceCount() const { return m_devices.size(); }

  protected:
    CASyncUPnPDeviceFinder* m_pFinder;

  private:
    int Find(const std::wstring& key, bool (IUPnPDevice::*get)(std::wstring*) const) const {
        if (key.empty()) return -1;
        auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const UPnPDevicePtr& d) {
            std::wstring v;
            return ((*d).*get)(&v) && v == key;
        });
        return it == m_devices.end() ? -1 : static_cast<int>(it - m_devices.begin());
    }
    UPnPDevicePtr At(int pos) const { return pos < 0 ? nullptr : m_devices[pos]; }

    std::vector<UPnPDevicePtr> m_devices;
};

// The finder. Every call, and every callback, on the loop thread.
class CASyncUPnPDeviceFinder {
  public:
    virtual ~CASyncUPnPDeviceFinder() = default;
    // Takes the callback object and owns it from then on. 0 = ready.
    virtual int Initialize(std::unique_ptr<CAsyncUpnpDeviceFinderImpl> pCallback) = 0;
    // Starts a search and returns at once; devices and the end follow as callbacks.
    virtual int ProcessAsyncFind() = 0;
    // Stops a running search (nothing of it is reported afterwards); harmless when none runs.
    virtual int StopAsyncFindIfStarted() = 0;
    // Forgets the devices of the previous search.
    virtual int ClearDevice() = 0;
    // Stops everything and releases the callback object.
    virtual int Finalize() = 0;
};

// Runs a task on the controller's loop thread (MessageLoop::Post).
using LoopPoster = std::function<void(std::function<void()>)>;
// Makes the finder the recorder uses (the real one, or a test's).
using UPnPFinderFactory = std::function<std::unique_ptr<CASyncUPnPDeviceFinder>()>;

}  // namespace zeb::scout
