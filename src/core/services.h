// What the components may ask of the controller window, each a small interface
// the controller implements (tests give fakes or a real controller).
#pragma once

#include <functional>
#include <string>

namespace zeb::ui {
class IUserInterface;
}

namespace zeb::core {

// The channel list's status cells and the bound texts. Any thread.
class IChannelStatusSink {
  public:
    virtual ~IChannelStatusSink() = default;
    // Writes the status text of the code into the channel's row (index 0..31).
    virtual void SetChannelStatus(int index, int status) = 0;
    // The first row showing that channel number, or the row count when none does.
    virtual int FindChannelRow(int chNo) = 0;
    // Recounts the configured and connected cameras and shows the line.
    virtual void UpdateConnectedCount() = 0;
    // Pushes the bound texts (connection line, recording drives) to the window.
    virtual void UpdateData() = 0;
};

// Message boxes and the face of the window.
class IWindowFace {
  public:
    virtual ~IWindowFace() = default;
    // Shows a box without waiting for it (any thread); done runs on the loop thread
    // after the box has closed.
    virtual void ShowMessageBoxAsync(std::string text, std::string caption, int type,
                                     std::function<void()> done = {}) = 0;
    // The face (Qt window or headless view); null before it is set.
    virtual ui::IUserInterface* UserInterface() const = 0;
};

}  // namespace zeb::core
