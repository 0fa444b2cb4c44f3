// The engine's threads at process exit. Download and decompression threads are never joined: they live
// as long as the process, parked or idle between runs. When main returns, the C++ runtime destroys the
// globals they use (the logger first of all) and the TLS library runs its clean-up, possibly while a
// transfer or an unpack is still in progress on one of those threads.
//
// The gate closes from an exit handler that is registered when the first engine thread starts, so it
// runs before the globals constructed earlier are destroyed. Closing waits until every engine thread
// stands still: waiting (parked, idle, backing off) or held at a checkpoint, where a thread that finds
// the gate closed stays for good. A held thread keeps its files as they are; runs resume from what is on
// disk at the next start.
//
// Only threads that announced themselves with ThreadStarted are engine threads; for every other thread
// the calls below do nothing.
#pragma once

#include <chrono>

class ExitGate {
 public:
  // How long the exit handler waits for busy engine threads; after that the process goes on exiting.
  static constexpr std::chrono::milliseconds kDefaultExitWait{5000};

  // Registers the exit handler once. Call before starting an engine thread.
  static void Install();

  // The calling thread becomes an engine thread (busy); ThreadEnded is its last call into anything.
  static void ThreadStarted();
  static void ThreadEnded();

  // Around a blocking wait that touches nothing but its own object's members: the thread does not count
  // as busy while it waits. EndWait must be called with no lock held: after the gate has closed it
  // holds the thread for good.
  static void BeginWait();
  static void EndWait();

  // A place where an engine thread holds nothing the rest of the process needs: after the gate has
  // closed the thread stays here for good.
  static void Checkpoint();

  static bool Closed();

  // What the exit handler does: no engine thread starts anything from now on; waits until none is busy
  // or the limit has passed. True when every engine thread stood still in time.
  static bool Close(std::chrono::milliseconds limit = kDefaultExitWait);
};
