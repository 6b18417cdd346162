// The configuration object: the four working documents with their reload and save
// cycle, the system settings read from system.xml, and the system command. Each
// working document is held by the owner of its file's layout; the DOM beneath
// stays inside the configuration layer.
// One instance, g_Config, lives for the whole process; tests build their own.
// Every operation runs on the controller's window thread.
#pragma once

#include <array>
#include <string>

#include "config/device_file.h"
#include "config/schedule_file.h"
#include "config/storage_file.h"
#include "config/system_file.h"
#include "config/system_host.h"
#include "config/text_convert.h"
#include "contracts/log_sink.h"

class CSilverlightMenu {
  public:
    CSilverlightMenu();
    ~CSilverlightMenu();
    CSilverlightMenu(const CSilverlightMenu&) = delete;
    CSilverlightMenu& operator=(const CSilverlightMenu&) = delete;

    // The log sink and the host of the dynamic-DNS and companion calls; both may be
    // null (nothing is logged; the host's steps are skipped). Set before use.
    void SetLog(zeb::logging::ILogSink* log) { m_pLog = log; }
    void SetSystemHost(zeb::config::ISystemHost* host) { m_pSystemHost = host; }

    // Reloads the four working documents in the order device, schedule, storage,
    // system, stopping at the first failure: 0, -104 (device.xml) or -403.
    int LoadConfigDocuments();
    // Saves and re-indents the four documents in the same order: 0, or the code of
    // the first failing step (-106/-107, -404/-408, -203/-205, -504/-506).
    int SaveConfigDocuments();
    // Re-indents the file at path through IndentXML.xsl: 1 done, 0 failed.
    int AlignXML_usingXSL(std::string path);
    static char* WideToMultiByte(char* dest, const wchar_t* src, int destSize, UINT codePage) {
        return zeb::config::WideToMultiByte(dest, src, destSize, codePage);
    }

    // Fills the system settings from the working system document (no reload).
    void ReadSystemSettings();
    // "act=System": 501 success, -502 another command, else the failing step's code.
    int SystemCommand(std::string command);

    // Folder of the recorder's program file, without trailing slash.
    std::string m_strProgramPath;

    int m_nPreEn = 0;
    int m_nPreValue = 0;
    int m_nPostEn = 0;
    int m_nPostValue = 0;
    int m_nWebPort = 0;
    int m_nRemotePort = 0;
    int m_nDDNSEn = 0;
    std::string m_strDDNSName;
    std::string m_strDDNSID;
    std::string m_strDDNSPW;

    // The four working documents: empty until the first LoadConfigDocuments.
    zeb::config::DeviceFile& DeviceDoc() { return m_DeviceDoc; }
    zeb::config::ScheduleFile& ScheduleDoc() { return m_ScheduleDoc; }
    zeb::config::StorageFile& StorageDoc() { return m_StorageDoc; }
    zeb::config::SystemFile& SystemDoc() { return m_SystemDoc; }

    std::string m_strDevicePath;
    std::string m_strSchedulePath;
    std::string m_strStoragePath;
    std::string m_strSystemPath;
    // Application-data folder; set by start-up before any file is touched.
    std::string m_strBasePath;

  private:
    void WriteLog(const std::string& message, int show) const;
    // The working documents in load and save order.
    std::array<zeb::config::ConfigFile*, 4> WorkingDocuments();

    zeb::config::DeviceFile m_DeviceDoc;
    zeb::config::ScheduleFile m_ScheduleDoc;
    zeb::config::StorageFile m_StorageDoc;
    zeb::config::SystemFile m_SystemDoc;

    zeb::logging::ILogSink* m_pLog = nullptr;
    zeb::config::ISystemHost* m_pSystemHost = nullptr;
};

// The process's configuration object.
extern CSilverlightMenu g_Config;
