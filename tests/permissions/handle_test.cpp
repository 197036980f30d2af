// The owning handles the file service and the shell hold their values in.
#include "core/handle.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/fd.hpp"

namespace quill {
namespace {

// F_GETFD fails with -1 on a descriptor that is not open, which lets the tests see whether a
// handle closed it.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsOnceAndNeverMinusOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    unique_fd read_end(fds[0]);
    unique_fd moved(fds[1]);
    unique_fd write_end(std::move(moved));
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.get(), -1);
    EXPECT_TRUE(write_end);
    int kept = read_end.release();
    EXPECT_EQ(kept, fds[0]);
    EXPECT_FALSE(read_end);
    // Taking the descriptor back makes the scope's end close it; without this the read end would
    // stay open and the check below would fail.
    read_end.reset(kept);
  }
  EXPECT_FALSE(is_open(fds[0]));
  EXPECT_FALSE(is_open(fds[1]));
  unique_fd none;
  EXPECT_FALSE(none);
}

TEST(WriteAll, WritesEveryByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  unique_fd read_end(fds[0]), write_end(fds[1]);
  std::vector<std::uint8_t> bytes(10000);
  // The cast wraps each index modulo 256, so the bytes form a repeating 0 to 255 pattern.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(write_all(write_end.get(), bytes), 0);
  // Closing the write end lets read return 0, ending the loop below.
  write_end.reset();
  // One spare byte makes any extra bytes show up as a size mismatch.
  std::vector<std::uint8_t> read(bytes.size() + 1);
  std::size_t done = 0;
  for (ssize_t n; (n = ::read(read_end.get(), read.data() + done, read.size() - done)) > 0;) done += n;
  read.resize(done);
  EXPECT_EQ(read, bytes);
}

TEST(WriteAll, GivesErrno) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  unique_fd read_end(fds[0]), write_end(fds[1]);
  std::vector<std::uint8_t> bytes{1};
  // Writing to a pipe's read end fails with EBADF, which write_all returns instead of -1.
  EXPECT_EQ(write_all(read_end.get(), bytes), EBADF);
}

TEST(GListPtr, FreesItsElementsWithTheList) {
  int freed = 0;
  auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(
      object, [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, &freed);
  {
    // Only the owning list unrefs its element; the borrowing one frees just its nodes, so the
    // weak-ref callback runs once.
    g_list_ptr<g_object_unref> owning(g_list_append(nullptr, object));
    g_list_ptr<> borrowing(g_list_append(nullptr, object));
  }
  EXPECT_EQ(freed, 1);
}

TEST(RefSink, TakesTheFloatingReferenceOrAddsOne) {
  auto* floating = G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  auto owned = ref_sink(floating);
  EXPECT_FALSE(g_object_is_floating(owned.get()));
  EXPECT_EQ(G_OBJECT(owned.get())->ref_count, 1u);
  // On an object that is not floating, ref_sink adds a reference, raising the count from 1 to 2.
  auto again = ref_sink(owned.get());
  EXPECT_EQ(G_OBJECT(owned.get())->ref_count, 2u);
}

TEST(ErrorText, GivesTheMessageOrTheFallback) {
  g_error_ptr error;
  EXPECT_EQ(error_text(error, "no reason"), "no reason");
  g_set_error_literal(error.out(), g_quark_from_static_string("test"), 1, "it broke");
  EXPECT_EQ(error_text(error), "it broke");
}

}  // namespace
}  // namespace quill
