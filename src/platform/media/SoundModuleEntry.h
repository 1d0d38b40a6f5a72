#pragma once

namespace vk {
class SoundPlayer;
}

// The one entry point of the sound module: a new player of the sound at `source` (a URL; null for
// the bundled chime), owned by the caller. The module stays loaded for the rest of the process,
// so the player may live as long as the caller likes.
extern "C" {
using VkCreateSoundPlayer = vk::SoundPlayer* (*)(const char* source);
inline constexpr auto vkCreateSoundPlayerSymbol = "vk_create_sound_player";
}
