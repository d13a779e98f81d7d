// VKRAudioUnitHelper: the one stream format and the four unit descriptions the engine uses.
#pragma once

#include <audio/format.h>

namespace Diagnostics {

// Builds the values that identify the platform's audio units and the signal format, without
// keeping any state, so the functions can be called in any order. Type, subtype and manufacturer
// together select a unit, so a subtype has to stay with its own type: the file player is a
// generator, the band-pass filter an effect and the multichannel mixer a mixer.
struct VKRAudioUnitHelper {
    static audio::StreamFormat getBasicStreamDescription() { return audio::floatMonoFormat(); }
    static audio::ComponentDescription getRemoteIODescription() {
        return {audio::kUnitTypeOutput, audio::kUnitSubTypeRemoteIO, audio::kUnitManufacturerPlatform, 0, 0};
    }
    static audio::ComponentDescription getGeneratorDescription() {
        return {audio::kUnitTypeGenerator, audio::kUnitSubTypeFilePlayer, audio::kUnitManufacturerPlatform, 0,
                0};
    }
    static audio::ComponentDescription getBandPassDescription() {
        return {audio::kUnitTypeEffect, audio::kUnitSubTypeBandPass, audio::kUnitManufacturerPlatform, 0, 0};
    }
    static audio::ComponentDescription getMixerDescription() {
        return {audio::kUnitTypeMixer, audio::kUnitSubTypeMultiChannelMixer, audio::kUnitManufacturerPlatform,
                0, 0};
    }
};

} // namespace Diagnostics
