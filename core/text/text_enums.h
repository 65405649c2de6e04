#pragma once
// The small enumerations that the settings record and the text engine share. Only their texts
// are ever stored or sent; the declaration order is the order in which the texts are listed.

namespace quintava {

enum class Tone { formal, casual, veryCasual, prompt };

enum class Profanity { cleanUp, mask, keep };

enum class RegionalFormat { none, india, us, uk };

}  // namespace quintava
