// A payload read from a stream: it is kept in a temporary file that has no name, or in memory
// where no such file can be made or written to the end, and arrives whole either way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "PayloadSource.h"

namespace tesral_tool {
namespace {

// The descriptors of this process that lead to a removed file in `directory`.
int RemovedFilesOpenIn(const std::string& directory) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
        const std::string removed = " (deleted)";
        if (!failed && target.rfind(directory + "/", 0) == 0 && target.size() > removed.size() &&
            target.compare(target.size() - removed.size(), removed.size(), removed) == 0) {
            ++count;
        }
    }
    return count;
}

TEST(PayloadSource, APipesPayloadArrivesWholeFromAnUnnamedFileOrFromMemoryWhereItCannotBeWritten) {
    signal(SIGPIPE, SIG_IGN);  // a writer left alone by a failed read stops instead
    signal(SIGXFSZ, SIG_IGN);  // a write past the file size limit fails instead
    char name[] = "/tmp/tesral-spool-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string directory = name;
    // Across the reading piece (1 MiB), every byte value.
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7));
    enum Case { SPOOLED, NO_DIRECTORY, FILE_FULL_PART_WAY };
    for (const Case c : {SPOOLED, NO_DIRECTORY, FILE_FULL_PART_WAY}) {
        SCOPED_TRACE(c);
        const bool spooled = c == SPOOLED;
        setenv("TMPDIR", (c == NO_DIRECTORY ? directory + "/missing" : directory).c_str(), 1);
        // Two pieces and part of a third fit: the rest is kept with what was written.
        rlimit unlimited{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        rlimit full = unlimited;
        full.rlim_cur = 2 * 1024 * 1024 + 1000;
        if (c == FILE_FULL_PART_WAY) {
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        }
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::thread writer([&, in = ends[1]] {
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = write(in, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(in);
        });
        std::optional<PayloadSource> source;
        try {
            source = PayloadSource::FromFile("/proc/self/fd/" + std::to_string(ends[0]));
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        close(ends[0]);
        writer.join();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        if (!source) continue;
        EXPECT_EQ(RemovedFilesOpenIn(directory), spooled ? 1 : 0);
        EXPECT_TRUE(std::filesystem::is_empty(directory));
        ASSERT_EQ(source->Size(), bytes.size());
        std::string pieces;
        source->ForEachPiece(
            [&](const char* piece, size_t length) { pieces.append(piece, length); });
        EXPECT_TRUE(pieces == bytes);
    }
    unsetenv("TMPDIR");
    std::filesystem::remove(directory);
}

}  // namespace
}  // namespace tesral_tool
