// The x264 settings of a live push: each frame's packet comes out of the call that encodes
// it. No B-frames, no look-ahead (nor the macroblock tree that needs it) and threads that
// share a frame's slices instead of holding a frame each: x264's defaults held about 20
// frames (1.3 s) back. The benchmarks give their ffmpeg peers the same.
#pragma once

namespace brvrtc {

inline constexpr const char* kLiveX264Params =
    "scenecut=0:bframes=0:rc-lookahead=0:sync-lookahead=0:sliced-threads=1";

}  // namespace brvrtc
