#pragma once
// whisper.cpp's processor backend. The libraries carry one build of it per family of x86 processors
// (plain x86-64, SSE4.2, AVX, AVX2, AVX-512, ...); the one that this processor runs best is loaded
// once, from the folder of the program's own whisper.cpp libraries and from nowhere else (not the
// working folder, not a path from the environment). Libraries built with a backend of their own
// (static ones) need none loaded.
#include <string>
#include <variant>
#include <vector>

namespace quintava {

struct ProcessorBackend {
  std::string variant;                // "haswell", "icelake", ...; "built in" for the libraries' own
  std::vector<std::string> features;  // the instruction sets it uses, as ggml names them ("AVX2", "FMA")
};

// The backend, loaded at the first call (later calls answer the same), or why none could be.
std::variant<ProcessorBackend, std::string> processor_backend();

}  // namespace quintava
