/*
 * Checks that content::stream_file gives equal results with and without the file's size passed in,
 * from an empty file up to 200000 bytes.
 */
#include "content/streamed_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace tarnix {
namespace {
namespace streamed_file_test {

namespace fs = std::filesystem;

TEST(StreamedFile, AStatusSizeReadsTheSameAsReadingToTheEnd) {
  testing::TempDir dir;
  // Sizes 65535, 65536 and 65537 straddle one boundary, and 0 covers the empty file.
  for (const std::size_t size : {0U, 1U, 65535U, 65536U, 65537U, 200000U}) {
    const fs::path file = dir / ("f" + std::to_string(size));
    std::string content(size, 'a');
    // Bytes at multiples of 7 follow their index (7 gives 'h', 14 gives 'o'), so misplaced data
    // would change the hash.
    for (std::size_t i = 0; i < size; i += 7) content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(file, std::ios::binary) << content;
    const auto plain = content::stream_file(file, 100, true);
    const auto sized = content::stream_file(file, 100, true, size);
    ASSERT_TRUE(plain && sized) << size;
    EXPECT_EQ(sized->sha256, plain->sha256) << size;
    EXPECT_EQ(sized->head, plain->head) << size;
    EXPECT_EQ(sized->whole, plain->whole) << size;
    EXPECT_EQ(sized->utf8, plain->utf8) << size;
  }
}

}  // namespace streamed_file_test
}  // namespace
}  // namespace tarnix
