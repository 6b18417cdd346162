// A consumer of one channel's frames, registered with that channel's FrameFanout.
#pragma once

#include "media/frame.h"

namespace zeb::media {

// The three calls of one sink never overlap. For every stream a sink sees, OnStreamStart
// comes before its first frame and OnStreamEnd after its last one (also when the sink is
// removed or the fan-out destroyed during a stream). Frames come in sequence order.
//
// Inline sinks are called on the thread that calls FrameFanout::Push (the camera thread),
// in registration order, and must return quickly: they hold up the camera and every later
// sink. Asynchronous sinks are called on a delivery thread of their own; a slow one only
// loses its own frames. An inline callback must not call its own fan-out (such calls are
// refused); an asynchronous one may.
class IFrameSink {
  public:
    virtual ~IFrameSink() = default;

    virtual void OnStreamStart(const StreamInfo& /*stream*/) {}
    // frame.data is valid only during the call.
    virtual void OnFrame(const FrameView& frame) = 0;
    virtual void OnStreamEnd(const StreamInfo& /*stream*/) {}
};

}  // namespace zeb::media
