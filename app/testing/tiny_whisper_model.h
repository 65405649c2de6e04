#pragma once
// Writes a small whisper.cpp model file (the "ggml" layout that whisper.cpp's loader reads) with
// random encoder weights and a decoder wired so that every run yields a known transcript.
//
// The encoder is random: it turns real audio into numbers and nothing more. In the decoder both
// attention blocks have zero output weights, so the residual stream of a position is the embedding
// of its input token. Every token of a short chain has its own axis in that stream; one hidden unit
// of the MLP recognises each chain token and moves the stream to the next token's axis, and the
// logits (tied to the token embeddings) then pick that next token with near certainty. The chain:
//
//   <|sot|> -> <|de|>   (language detection under "auto" answers "de")
//   <|transcribe|> -> <|0.00|> " Hello" " world" "." <|0.10|> <|0.12|>
//                     " Thanks" " for" " watching" "!" " Bye" "." <|30.00|> -> <|endoftext|>
//
// so a transcription gives the segments " Hello world." and " Thanks for watching! Bye." whatever
// the audio says. Weights are f16 (whisper.cpp's f32 convolution path aborts), there is one layer on
// each side (two text layers would be taken for a distilled model) and the vocabulary holds " " at
// id 220 (the blank suppression looks it up).
//
// The same model can be written at the sizes of whisper's own "tiny" and "base" models (their width,
// heads and layers: WhisperSize), where the encoder costs what theirs does; their decoder layers after
// the first pass their input on unchanged.
#include <ggml.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quintava::testing {

struct TinyWhisperModel {
  static constexpr std::int32_t n_vocab = 51865;  // the multilingual vocabulary size
  static constexpr std::int32_t n_audio_ctx = 1500;
  static constexpr std::int32_t n_state = 64;
  static constexpr std::int32_t n_head = 2;
  static constexpr std::int32_t n_layer = 1;
  static constexpr std::int32_t n_text_ctx = 448;
  static constexpr std::int32_t n_mels = 80;
  static constexpr std::int32_t n_fft_bins = 201;
  static constexpr std::int32_t ftype_f16 = 1;
  static constexpr std::int32_t n_text_tokens = 50257;  // ids below <|endoftext|>

  // Special token ids of a multilingual model of this vocabulary size.
  static constexpr std::int32_t eot = 50257;
  static constexpr std::int32_t sot = 50258;
  static constexpr std::int32_t lang_de = sot + 1 + 2;  // languages: en 0, zh 1, de 2
  static constexpr std::int32_t transcribe = 50359;
  static constexpr std::int32_t timestamp_begin = 50364;  // <|0.00|>, one step per 20 ms

  // The text tokens of the chain, at ids of their own.
  static constexpr std::int32_t word_base = 1000;
  static inline const std::array<const char*, 9> words = {" Hello", " world", ".",    " Thanks", " for",
                                                          " watching", "!",    " Bye", "."};
  // What a transcription decodes to, segment by segment.
  static inline const std::array<const char*, 2> segments = {" Hello world.", " Thanks for watching! Bye."};
};

// The dimensions of a model: its width (the state), attention heads and layers on each side.
struct WhisperSize {
  std::int32_t n_state = TinyWhisperModel::n_state;
  std::int32_t n_head = TinyWhisperModel::n_head;
  std::int32_t n_audio_layer = TinyWhisperModel::n_layer;
  std::int32_t n_text_layer = TinyWhisperModel::n_layer;

  static WhisperSize tiny() { return {384, 6, 4, 4}; }
  static WhisperSize base() { return {512, 8, 6, 6}; }
};

namespace detail {

class ModelWriter {
 public:
  ModelWriter(const std::filesystem::path& path, std::uint32_t seed) : out_(path, std::ios::binary), rng_(seed) {}

  bool good() const { return out_.good(); }

  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

  // One tensor: dimensions (fastest first), name, then the values as f32 or f16.
  void tensor(const std::string& name, std::vector<std::int32_t> ne, const std::vector<float>& values, bool half) {
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? 1 : 0);
    for (auto n : ne) i32(n);
    bytes(name);
    if (half) {
      std::vector<ggml_fp16_t> h(values.size());
      for (std::size_t i = 0; i < values.size(); ++i) h[i] = ggml_fp32_to_fp16(values[i]);
      out_.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size() * sizeof(ggml_fp16_t)));
    } else {
      out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    }
  }

  std::vector<float> random(std::size_t n, float scale) {
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng_);
    return v;
  }

 private:
  std::ofstream out_;
  std::mt19937 rng_;
};

inline std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

// Triangular mel filters over the 201 frequency bins of a 400-point transform.
inline std::vector<float> mel_filters() {
  const int mels = TinyWhisperModel::n_mels, bins = TinyWhisperModel::n_fft_bins;
  std::vector<float> f(static_cast<std::size_t>(mels * bins), 0.0f);
  const double step = static_cast<double>(bins - 1) / (mels + 1);
  for (int m = 0; m < mels; ++m) {
    const double lo = m * step, mid = (m + 1) * step, hi = (m + 2) * step;
    for (int b = 0; b < bins; ++b) {
      double w = 0.0;
      if (b > lo && b <= mid) w = (b - lo) / (mid - lo);
      else if (b > mid && b < hi) w = (hi - b) / (hi - mid);
      f[static_cast<std::size_t>(m * bins + b)] = static_cast<float>(w * 0.01);
    }
  }
  return f;
}

// The vocabulary as stored: single bytes first (with " " moved to id 220, as in the real
// vocabulary), the chain words at their ids, and filler names for the rest.
inline std::vector<std::string> vocabulary() {
  std::vector<std::string> v(TinyWhisperModel::n_text_tokens);
  for (int i = 0; i < 256; ++i) v[static_cast<std::size_t>(i)] = std::string(1, static_cast<char>(i));
  std::swap(v[32], v[220]);
  for (int i = 256; i < TinyWhisperModel::n_text_tokens; ++i) v[static_cast<std::size_t>(i)] = "<" + std::to_string(i) + ">";
  for (std::size_t i = 0; i < TinyWhisperModel::words.size(); ++i)
    v[TinyWhisperModel::word_base + i] = TinyWhisperModel::words[i];
  return v;
}

// The successor of each chain token.
inline std::vector<std::pair<std::int32_t, std::int32_t>> chain() {
  using M = TinyWhisperModel;
  const std::int32_t w = M::word_base;
  const std::int32_t ts = M::timestamp_begin;
  return {{M::sot, M::lang_de}, {M::transcribe, ts}, {ts, w + 0},     {w + 0, w + 1},      {w + 1, w + 2},
          {w + 2, ts + 5},      {ts + 5, ts + 6},    {ts + 6, w + 3}, {w + 3, w + 4},      {w + 4, w + 5},
          {w + 5, w + 6},       {w + 6, w + 7},      {w + 7, w + 8},  {w + 8, ts + 1500}, {ts + 1500, M::eot}};
}

inline void attention(ModelWriter& w, const std::string& p, bool zero_out, std::int32_t n_state) {
  const std::size_t n = static_cast<std::size_t>(n_state);
  w.tensor(p + "_ln.weight", {static_cast<std::int32_t>(n)}, filled(n, 1.0f), false);
  w.tensor(p + "_ln.bias", {static_cast<std::int32_t>(n)}, filled(n, 0.0f), false);
  const std::int32_t s = static_cast<std::int32_t>(n);
  w.tensor(p + ".query.weight", {s, s}, w.random(n * n, 0.1f), true);
  w.tensor(p + ".query.bias", {s}, w.random(n, 0.1f), false);
  w.tensor(p + ".key.weight", {s, s}, w.random(n * n, 0.1f), true);
  w.tensor(p + ".value.weight", {s, s}, w.random(n * n, 0.1f), true);
  w.tensor(p + ".value.bias", {s}, w.random(n, 0.1f), false);
  w.tensor(p + ".out.weight", {s, s}, zero_out ? filled(n * n, 0.0f) : w.random(n * n, 0.1f), true);
  w.tensor(p + ".out.bias", {s}, zero_out ? filled(n, 0.0f) : w.random(n, 0.1f), false);
}

inline void mlp(ModelWriter& w, const std::string& p, std::vector<float> up, std::vector<float> up_bias,
                std::vector<float> down, std::int32_t n_state) {
  const std::int32_t s = n_state;
  const std::size_t n = static_cast<std::size_t>(s);
  w.tensor(p + ".mlp_ln.weight", {s}, filled(n, 1.0f), false);
  w.tensor(p + ".mlp_ln.bias", {s}, filled(n, 0.0f), false);
  w.tensor(p + ".mlp.0.weight", {s, 4 * s}, up, true);
  w.tensor(p + ".mlp.0.bias", {4 * s}, up_bias, false);
  w.tensor(p + ".mlp.2.weight", {4 * s, s}, down, true);
  w.tensor(p + ".mlp.2.bias", {s}, filled(n, 0.0f), false);
}

}  // namespace detail

// Writes the model to `path` (about 8 MB at the default size, 78 MB as "tiny", 148 MB as "base");
// false when the file could not be written.
inline bool write_tiny_whisper_model(const std::filesystem::path& path, std::uint32_t seed = 7,
                                     const WhisperSize& size = {}) {
  using M = TinyWhisperModel;
  using namespace detail;
  ModelWriter w(path, seed);
  const std::int32_t s = size.n_state;
  const std::size_t n = static_cast<std::size_t>(s);

  w.i32(static_cast<std::int32_t>(GGML_FILE_MAGIC));
  for (auto v : {M::n_vocab, M::n_audio_ctx, s, size.n_head, size.n_audio_layer, M::n_text_ctx, s, size.n_head,
                 size.n_text_layer, M::n_mels, M::ftype_f16})
    w.i32(v);

  w.i32(M::n_mels);
  w.i32(M::n_fft_bins);
  for (float x : mel_filters()) w.f32(x);

  const auto vocab = vocabulary();
  w.i32(static_cast<std::int32_t>(vocab.size()));
  for (const auto& t : vocab) {
    w.i32(static_cast<std::int32_t>(t.size()));
    w.bytes(t);
  }

  // Encoder: random.
  w.tensor("encoder.positional_embedding", {s, M::n_audio_ctx}, w.random(n * M::n_audio_ctx, 0.1f), false);
  w.tensor("encoder.conv1.weight", {3, M::n_mels, s}, w.random(3 * M::n_mels * n, 0.05f), true);
  w.tensor("encoder.conv1.bias", {1, s}, w.random(n, 0.05f), false);
  w.tensor("encoder.conv2.weight", {3, s, s}, w.random(3 * n * n, 0.05f), true);
  w.tensor("encoder.conv2.bias", {1, s}, w.random(n, 0.05f), false);
  w.tensor("encoder.ln_post.weight", {s}, filled(n, 1.0f), false);
  w.tensor("encoder.ln_post.bias", {s}, filled(n, 0.0f), false);
  for (int l = 0; l < size.n_audio_layer; ++l) {
    const std::string p = "encoder.blocks." + std::to_string(l);
    attention(w, p + ".attn", false, s);
    mlp(w, p, w.random(4 * n * n, 0.1f), w.random(4 * n, 0.1f), w.random(4 * n * n, 0.1f), s);
  }

  // Decoder: each chain token gets an axis of its own; its embedding is `scale` along that axis.
  const auto links = chain();
  std::map<std::int32_t, std::size_t> axis;
  for (const auto& [from, to] : links)
    for (auto t : {from, to}) axis.emplace(t, axis.size());
  const float scale = 3.0f;
  std::vector<float> embedding = w.random(n * M::n_vocab, 0.02f);
  for (const auto& [token, a] : axis) {
    for (std::size_t d = 0; d < n; ++d) embedding[static_cast<std::size_t>(token) * n + d] = 0.0f;
    embedding[static_cast<std::size_t>(token) * n + a] = scale;
  }
  // After the layer norm a chain token's own axis reads sqrt(n - 1); unit k fires for it alone.
  const float on = std::sqrt(static_cast<float>(n - 1)) - 4.0f;
  const float gain = scale / on;
  std::vector<float> up(4 * n * n, 0.0f), up_bias(4 * n, -10.0f), down(4 * n * n, 0.0f);
  for (std::size_t k = 0; k < links.size(); ++k) {
    const std::size_t from = axis.at(links[k].first), to = axis.at(links[k].second);
    up[k * n + from] = 1.0f;
    up_bias[k] = -4.0f;
    down[to * 4 * n + k] += gain;
    down[from * 4 * n + k] -= gain;
  }

  w.tensor("decoder.positional_embedding", {s, M::n_text_ctx}, filled(n * M::n_text_ctx, 0.0f), false);
  w.tensor("decoder.token_embedding.weight", {s, M::n_vocab}, embedding, true);
  w.tensor("decoder.ln.weight", {s}, filled(n, 1.0f), false);
  w.tensor("decoder.ln.bias", {s}, filled(n, 0.0f), false);
  for (int l = 0; l < size.n_text_layer; ++l) {
    const std::string p = "decoder.blocks." + std::to_string(l);
    attention(w, p + ".attn", true, s);
    attention(w, p + ".cross_attn", true, s);
    // The first layer moves along the chain; the others add nothing.
    if (l == 0) mlp(w, p, up, up_bias, down, s);
    else mlp(w, p, filled(4 * n * n, 0.0f), filled(4 * n, 0.0f), filled(4 * n * n, 0.0f), s);
  }
  return w.good();
}

}  // namespace quintava::testing
