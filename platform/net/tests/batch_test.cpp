// Several packets per wait (GetQueuedCompletionStatusEx) and operations that
// complete at once without a packet (FILE_SKIP_COMPLETION_PORT_ON_SUCCESS).
#include <cstring>
#include <thread>

#include "platform/net/tests/nettest.h"

using namespace nettest;

class NetBatch : public NetTest {};

TEST_F(NetBatch, TakesPacketsInOrderUpToTheCount) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(nullptr, port);
  OVERLAPPED ov[5]{};
  // Each packet gets its own byte count, key and OVERLAPPED, so a swapped or mixed-up entry is
  // noticed: packet 2 has 12 bytes and key 0x102.
  for (DWORD i = 0; i < 5; ++i) ASSERT_TRUE(PostQueuedCompletionStatus(port, 10 + i, 0x100 + i, &ov[i]));
  OVERLAPPED_ENTRY entries[3]{};
  // Starts at 99 so that the count checked below must have been written by the call.
  ULONG taken = 99;
  ASSERT_TRUE(GetQueuedCompletionStatusEx(port, entries, 3, &taken, kWaitMs, FALSE));
  ASSERT_EQ(3u, taken);
  for (ULONG i = 0; i < 3; ++i) {
    EXPECT_EQ(&ov[i], entries[i].lpOverlapped);
    EXPECT_EQ(0x100u + i, entries[i].lpCompletionKey);
    EXPECT_EQ(10u + i, entries[i].dwNumberOfBytesTransferred);
    // A batch entry carries its operation's status in Internal; zero is success.
    EXPECT_EQ(0u, entries[i].Internal);
  }
  // Three are asked for and two are left. The call returns with those two instead of waiting for a
  // third.
  ASSERT_TRUE(GetQueuedCompletionStatusEx(port, entries, 3, &taken, kWaitMs, FALSE));
  ASSERT_EQ(2u, taken);
  EXPECT_EQ(&ov[3], entries[0].lpOverlapped);
  EXPECT_EQ(&ov[4], entries[1].lpOverlapped);
  // Nothing left: a time-out with nothing taken.
  EXPECT_FALSE(GetQueuedCompletionStatusEx(port, entries, 3, &taken, 0, FALSE));
  EXPECT_EQ(0u, taken);
  EXPECT_EQ(WAIT_TIMEOUT, GetLastError());
  // Bad arguments.
  EXPECT_FALSE(GetQueuedCompletionStatusEx(port, entries, 0, &taken, 0, FALSE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(GetQueuedCompletionStatusEx(port, nullptr, 3, &taken, 0, FALSE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_TRUE(CloseHandle(port));
  // The port was closed before this call, so it is an invalid handle; a thread already waiting
  // when the port closes gets a different error, as the next test shows.
  EXPECT_FALSE(GetQueuedCompletionStatusEx(port, entries, 3, &taken, 0, FALSE));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(NetBatch, CloseWakesABatchWaiter) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  DWORD error = 0;
  ULONG taken = 99;
  std::thread waiter([&] {
    OVERLAPPED_ENTRY entries[4];
    // The error is read inside the waiting thread because the last error is kept per thread.
    if (!GetQueuedCompletionStatusEx(port, entries, 4, &taken, INFINITE, FALSE)) error = GetLastError();
  });
  // If the close came first, the call would fail with ERROR_INVALID_HANDLE instead of the
  // abandoned wait this test is about.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it block
  EXPECT_TRUE(CloseHandle(port));
  // The waiter writes error and taken without a lock, so they may be read only after the join.
  waiter.join();
  EXPECT_EQ(ERROR_ABANDONED_WAIT_0, error);
  EXPECT_EQ(0u, taken);
}

TEST_F(NetBatch, FailedOperationCarriesItsStatus) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  Pair p = Connect(port, 1, 2);
  Io io;
  // The client has sent nothing, so the receive has to wait and is still pending when its socket
  // closes.
  ASSERT_EQ(WSA_IO_PENDING, PostReceive(p.server, io, 16));
  ASSERT_EQ(0, closesocket(p.server));
  p.server = INVALID_SOCKET;
  OVERLAPPED_ENTRY entry{};
  ULONG taken = 0;
  // The wait itself succeeds, because it did deliver a packet. The operation's failure shows only
  // in the entry's Internal, so a caller of the batch form must check each entry.
  ASSERT_TRUE(GetQueuedCompletionStatusEx(port, &entry, 1, &taken, kWaitMs, FALSE));
  ASSERT_EQ(1u, taken);
  EXPECT_EQ(&io.ov, entry.lpOverlapped);
  EXPECT_EQ(static_cast<ULONG_PTR>(ERROR_OPERATION_ABORTED), entry.Internal);
  Close(p);
  EXPECT_TRUE(CloseHandle(port));
}

TEST_F(NetBatch, SkipOnSuccessQueuesNoPacketForImmediateResults) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  Pair p = Connect(port, 1, 2);
  // The mode belongs to one handle, so each end of the pair has to be switched.
  ASSERT_TRUE(SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(p.client),
                                                 FILE_SKIP_COMPLETION_PORT_ON_SUCCESS));
  ASSERT_TRUE(SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(p.server),
                                                 FILE_SKIP_COMPLETION_PORT_ON_SUCCESS));
  // A send that goes out at once: its result is the call's, no packet.
  Io out;
  out.data = "hello, batch";
  ASSERT_EQ(0, PostSend(p.client, out));
  // Wait until the bytes are there, then a receive completes at once.
  FD_SET readable;
  FD_ZERO(&readable);
  FD_SET(p.server, &readable);
  timeval limit{5, 0};
  ASSERT_EQ(1, select(0, &readable, nullptr, nullptr, &limit));
  Io in;
  // Asks for exactly the 12 bytes sent, which leaves the input empty for the waiting receive
  // further down.
  ASSERT_EQ(0, PostReceive(p.server, in, out.data.size()));
  EXPECT_EQ(out.data, in.data.substr(0, out.data.size()));
  // With no packet, the OVERLAPPED is where the outcome is found: status 0 in Internal and the 12
  // bytes in InternalHigh.
  EXPECT_EQ(0u, in.ov.Internal);
  EXPECT_EQ(out.data.size(), in.ov.InternalHigh);
  // One short wait covers both the send and the receive above, since either could have queued a
  // packet by mistake.
  Completion c = Dequeue(port, 50);
  EXPECT_EQ(nullptr, c.ov) << "no packet for what completed at once";
  EXPECT_EQ(WAIT_TIMEOUT, c.error);
  // A receive that has to wait still completes through the port.
  Io later;
  ASSERT_EQ(WSA_IO_PENDING, PostReceive(p.server, later, 4));
  Io more;
  more.data = "abcd";
  // This send also completes without a packet, so the single packet that follows can only be the
  // receive's.
  ASSERT_EQ(0, PostSend(p.client, more));
  c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(&later.ov, c.ov);
  EXPECT_EQ(4u, c.bytes);
  // Key 2 is the server's, from the third argument of Connect; the client has key 1.
  EXPECT_EQ(2u, c.key);
  // Off again: an immediate result queues its packet as before.
  ASSERT_TRUE(SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(p.client), 0));
  Io again;
  again.data = "x";
  ASSERT_EQ(0, PostSend(p.client, again));
  c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(&again.ov, c.ov);
  Close(p);
  // The pair is closed by now, so there is no open handle left to change.
  EXPECT_FALSE(SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(p.client), 0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_TRUE(CloseHandle(port));
}

TEST_F(NetBatch, AWaiterOnAnEmptyQueueCarriesReadinessAndPostsOn) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  Pair p = Connect(port, 1, 2);
  // The receive waits; the thread waiting for packets is the one that finds
  // the bytes ready.
  Io in;
  ASSERT_EQ(WSA_IO_PENDING, PostReceive(p.server, in, 5));
  // The send completes at once and queues nothing.
  ASSERT_TRUE(SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(p.client),
                                                 FILE_SKIP_COMPLETION_PORT_ON_SUCCESS));
  OVERLAPPED posted{};
  std::thread other([&] {
    // Gives the main thread time to enter its wait first, so that the bytes arrive while a thread
    // is watching.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Io out;
    // A local is enough here: the send finishes inside the call and queues no packet, so nothing
    // refers to it once this scope ends.
    out.data = "12345";
    EXPECT_EQ(0, PostSend(p.client, out));
    // A packet posted by another thread while a thread watches wakes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostQueuedCompletionStatus(port, 7, 0x77, &posted);
  });
  OVERLAPPED_ENTRY entry{};
  ULONG taken = 0;
  // Room for one entry, so the receive and the posted packet are taken by separate waits and their
  // order can be checked.
  ASSERT_TRUE(GetQueuedCompletionStatusEx(port, &entry, 1, &taken, kWaitMs, FALSE));
  EXPECT_EQ(&in.ov, entry.lpOverlapped);
  EXPECT_EQ(5u, entry.dwNumberOfBytesTransferred);
  EXPECT_EQ("12345", in.data);
  ASSERT_TRUE(GetQueuedCompletionStatusEx(port, &entry, 1, &taken, kWaitMs, FALSE));
  EXPECT_EQ(&posted, entry.lpOverlapped);
  EXPECT_EQ(0x77u, entry.lpCompletionKey);
  // The other thread uses the pair, the port and the local OVERLAPPED by reference, so it must end
  // before they go.
  other.join();
  Close(p);
  EXPECT_TRUE(CloseHandle(port));
}

TEST_F(NetBatch, AReceiveAfterADrainingReadStillSeesLaterBytesAndTheEnd) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  Pair p = Connect(port, 1, 2);
  ASSERT_TRUE(SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(p.server),
                                                 FILE_SKIP_COMPLETION_PORT_ON_SUCCESS));
  // Two rounds, because the second receive follows one that emptied the input. Each asks for 64
  // bytes and gets 5, then 6, so the data ends before the buffer does.
  for (const char* chunk : {"first", "second"}) {
    const std::string data = chunk;
    ASSERT_EQ(static_cast<int>(data.size()), send(p.client, data.data(), static_cast<int>(data.size()), 0));
    // The first receive may still have to wait for the bytes.
    Io in;
    const int r = PostReceive(p.server, in, 64);
    // With packets skipped on success, only a receive that had to wait may be dequeued; waiting
    // for one that finished at once would time out.
    if (r == WSA_IO_PENDING) {
      Completion c = Dequeue(port);
      ASSERT_EQ(&in.ov, c.ov);
      ASSERT_EQ(data.size(), c.bytes);
    } else {
      ASSERT_EQ(0, r);
      ASSERT_EQ(data.size(), in.ov.InternalHigh);
    }
    EXPECT_EQ(data, in.data.substr(0, data.size()));
  }
  // The input is drained: the next receive waits, and the peer's end still
  // completes it.
  Io last;
  ASSERT_EQ(WSA_IO_PENDING, PostReceive(p.server, last, 64));
  // Ends only the client's sending side. The receive then completes successfully with zero bytes,
  // which is how the end of a stream is told from an error.
  ASSERT_EQ(0, shutdown(p.client, SD_SEND));
  Completion c = Dequeue(port);
  EXPECT_EQ(&last.ov, c.ov);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(0u, c.bytes);
  Close(p);
  EXPECT_TRUE(CloseHandle(port));
}
