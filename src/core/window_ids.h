// The vocabulary of the controller window that its components share: window
// messages, timer ids, menu commands, channel status codes and list columns.
#pragma once

#include "contracts/wintypes.h"

namespace zeb::core {
inline namespace ids {

// Window messages of the controller window.
inline constexpr UINT WM_CAMERA_CLOSE_SESSION = WM_USER + 1001;
inline constexpr UINT WM_CAMERA_CONNECT_RESULT = WM_USER + 1002;
inline constexpr UINT WM_CAMERA_CONNECTED = WM_USER + 1004;
inline constexpr UINT WM_CAMERA_EVENT = WM_USER + 1005;
// The connect result and close-session message of a channel's detection session
// (its sub stream's, cameras/sub_streams.h).
inline constexpr UINT WM_SUBSTREAM_CONNECT_RESULT = WM_USER + 1006;
inline constexpr UINT WM_SUBSTREAM_CLOSE_SESSION = WM_USER + 1007;
inline constexpr UINT WM_DDNS_RESULT = WM_USER + 1010;
inline constexpr UINT WM_DDNS_UPDATE_RESULT = WM_USER + 1019;
inline constexpr UINT WM_TRAY_NOTIFY = WM_USER + 3;
inline constexpr UINT WM_COMMAND = 0x0111;
// Ours: exit without confirmation (SIGTERM, SIGINT, a destroy request).
inline constexpr UINT WM_NVR_TERMINATE = WM_USER + 2001;

// Timer ids of the controller window.
inline constexpr UINT TIMER_COMPANION_WATCH = 1732;
inline constexpr UINT TIMER_SCHEDULE_CLOCK = 1733;
inline constexpr UINT TIMER_RECONNECT = 1745;
inline constexpr UINT TIMER_REBOOT_COUNTDOWN = 1746;
inline constexpr UINT TIMER_DDNS_REFRESH = 1747;
inline constexpr UINT TIMER_MINUTE_CHECK = 1748;

// Menu commands.
inline constexpr WPARAM ID_TRAY_RESTORE = 32771;
inline constexpr WPARAM ID_TRAY_EXIT = 32772;
inline constexpr WPARAM ID_MENU_EXIT = 32778;
inline constexpr WPARAM ID_TRAY_SET_DEFAULT = 32773;
inline constexpr WPARAM ID_MENU_BACKUP = 32776;
inline constexpr WPARAM ID_MENU_RESTORE = 32777;
inline constexpr int IDC_NVR_SETUP = 1010;

// Codes of the web commands: the answer of a recognised text, or the sender's code.
enum WebCommandCode : int {
    WEB_CMD_DEVICE = 101,
    WEB_CMD_STORAGE = 201,
    WEB_CMD_SECURITY = 301,
    WEB_CMD_SCHEDULE = 401,
    WEB_CMD_SYSTEM = 501,
    WEB_CMD_SEARCH_DEVICE = 1001,
    // Added for the web server; never recognised by prefix, only by the sender's code.
    WEB_CMD_RESTORE = 601,
    WEB_CMD_STATUS = 701,
};

// Channel status codes shown by SetChannelStatus.
enum ChannelStatus : int {
    CH_STATUS_INITIALIZED = 1,
    CH_STATUS_TRY_CONNECT = 2,
    CH_STATUS_DISCONNECTED = 3,
    CH_STATUS_RECORDING = 4,
    CH_STATUS_CONNECTED = 5,
    CH_STATUS_CAM_OPEN = 6,
    CH_STATUS_NOT_RECORDING = 7,
    CH_STATUS_WAITING = 8,
};

// Channel list columns.
enum ChannelColumn : int {
    COL_CHNO = 0,
    COL_NAME = 1,
    COL_ADDRESS = 2,
    COL_DESCRIPTION = 3,
    COL_CSTATUS = 4,
    COL_RSTATUS = 5,
    COL_SCHEDULE = 6,
    COL_RECEIVE = 7,
};

}  // namespace ids
}  // namespace zeb::core
