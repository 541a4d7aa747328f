// Images for the text-recognition tests and benchmark, rendered at run time
// with ImageMagick's `convert` in the WenQuanYi Micro Hei font (both
// installed by scripts/setup.sh).
#pragma once

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace tarnix::testing {

inline const char* kOcrFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `convert` with `args`, whose last one is the output file, and
// answers the bytes written, or the tool's own text when it failed.
inline Result<std::vector<std::uint8_t>> convert_image(const std::vector<std::string>& args) {
  auto run =
      platform::process::run_captured("/usr/bin/convert", args, std::chrono::milliseconds(60'000));
  if (!run) return Err(run.error());
  if (run->exit_code != 0) return Err("convert failed: " + run->err);
  return read_bytes(args.back());
}

// One line of text per entry of `lines`, black on white, 28 points.
inline Result<std::vector<std::uint8_t>> render_lines(const std::vector<std::string>& lines,
                                                      const std::filesystem::path& out) {
  std::vector<std::string> args = {"-size", "760x" + std::to_string(60 + 60 * lines.size()),
                                   "xc:white"};
  args.insert(args.end(), {"-font", kOcrFont, "-pointsize", "28", "-fill", "black"});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    args.insert(args.end(), {"-annotate", "+30+" + std::to_string(70 + 60 * i), lines[i]});
  }
  args.push_back(out.string());
  return convert_image(args);
}

// A plain list as an editor shows it: one item per entry of `lines`, left
// aligned, black on white, 22 points, 40 pixels apart.
inline Result<std::vector<std::uint8_t>> render_list(const std::vector<std::string>& lines,
                                                     const std::filesystem::path& out) {
  std::vector<std::string> args = {"-size", "760x" + std::to_string(40 + 40 * lines.size()),
                                   "xc:white"};
  args.insert(args.end(), {"-font", kOcrFont, "-pointsize", "22", "-fill", "black"});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    args.insert(args.end(), {"-annotate", "+30+" + std::to_string(50 + 40 * i), lines[i]});
  }
  args.push_back(out.string());
  return convert_image(args);
}

// A screenshot of a web page: a dark header bar, a white card with a blue
// link to a GitHub repository among Chinese and English paragraph lines,
// 16-point text as a browser shows it.
inline Result<std::vector<std::uint8_t>> render_web_page(int width, int height,
                                                         const std::filesystem::path& out) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  std::vector<std::string> args = {"-size", w + "x" + h, "xc:#f6f8fa", "-font", kOcrFont};
  auto add = [&args](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
  add({"-fill", "#24292f", "-draw", "rectangle 0,0 " + w + ",64"});
  add({"-fill", "white", "-pointsize", "20", "-annotate", "+24+40",
       "GitHub   Pull requests   Issues   Marketplace   Explore"});
  add({"-draw",
       "rectangle 120,100 " + std::to_string(width - 120) + "," + std::to_string(height - 40)});
  add({"-pointsize", "16", "-fill", "#0969da", "-annotate", "+160+160",
       "https://github.com/acme/skill-pack"});
  add({"-fill", "#1f2328", "-annotate", "+160+200",
       "这个仓库收集了常用的智能体技能，每个技能目录包含一个 SKILL.md 文件。"});
  add({"-annotate", "+160+240", "Install with: npx skills add acme/skill-pack"});
  add({"-annotate", "+160+280", "安装后在技能库中即可看到全部技能。"});
  add({"-annotate", "+160+320", "README.md    LICENSE    skills/    docs/"});
  args.push_back(out.string());
  return convert_image(args);
}

// The start of a PNG file whose header declares `width` x `height` RGB
// pixels, with no pixel data after it.
inline std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto put32 = [](std::vector<std::uint8_t>& to, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      to.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32(out,
          static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<unsigned>(typed.size()))));
  };
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IEND", {});
  return out;
}

}  // namespace tarnix::testing
