#pragma once
// The pool behind fetchBlobs: worker threads that take the blobs in order,
// each blob's attempts (the retry policy over the hosts), and what the
// requests learned acted on in one place. Internal to the fetch layer.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/thread_safety.h"
#include "core/fetch/blob_fetch.h"
#include "core/fetch/connection_ceiling.h"
#include "core/fetch/delta_fetch.h"
#include "core/fetch/fetch_progress.h"
#include "core/fetch/fetch_stop.h"
#include "core/fetch/host_table.h"
#include "core/fetch/request_facts.h"
#include "core/fetch/slow_mirror.h"
#include "core/fetch/whole_blob.h"

namespace yd {

class fetchPool {
 public:
  fetchPool(std::vector<blobJob>& jobs, const std::vector<std::string>& mirrors, const fetchControl& control);
  void run(tracker& t);

 private:
  // One blob's download across its attempts, also when another connection
  // takes it over. Touched only by the worker that holds the blob.
  struct blobState {
    explicit blobState(blteVerifier fresh) : whole(std::move(fresh)) {}
    wholeState whole;
    std::optional<deltaPlan> delta;  // by chunks, under way
    bool deltaOver = false;          // by chunks was tried and given up
    int deltaFailures = 0;           // failed requests by chunks
    size_t turn = 0;                 // requests by chunks go to the hosts in turn
    std::string lastErr;
    std::vector<char> failedOn;   // hosts that failed this blob: it goes to another
    std::string failedWith;       // the message when every host failed it
    bool ownTried = false;        // the own server was asked for it
    int attempts = 0;  // failed attempts at the own server that count against the three
    bool opened = false;      // what the staging file held was read back
    bool pauseNext = false;   // the last attempt failed and counted: pause first
    bool down = true;         // every failed attempt at the own server: no connection, or a 5xx
    bool unreachable = false; // given up after attempts that all failed so
    steadyTime notBefore{};   // a busy server asked this blob's request to wait
  };
  enum class outcome { done, failed, handedBack };
  enum class deltaEnd { done, whole, handedBack };

  // blob_fetch.cpp: the queue, the workers and the run loop.
  void work();
  size_t capacity() const YD_REQUIRES(m_);
  bool startable(size_t i) const YD_REQUIRES(m_);
  bool workLeft() YD_REQUIRES(m_);
  size_t waiting() YD_REQUIRES(m_);
  size_t take() YD_REQUIRES(m_);

  // blob_attempts.cpp: the attempts at one blob.
  outcome fetch(size_t i, std::string& error);
  deltaEnd byChunks(size_t i);
  void open(size_t i);
  // Waits out the pause owed to a failed attempt (`pause`) and any wait a
  // busy server asked for.
  void waitBefore(size_t i, bool pause);
  // The host for blob i's next request; noHost when every host failed it.
  size_t pickHost(size_t i, size_t avoid, size_t turn);
  // The watch over a request of blob i to host h: a mirror too slow gives
  // the blob up, unless no other host is left for it.
  slowWatch watchOver(size_t i, size_t h);
  // A request to host h begins and ends: counted in flight meanwhile.
  size_t requestBegins(size_t h);
  void requestEnds(size_t h);
  // What a request to host h learned besides its bytes.
  void learned(size_t h, const requestFacts& f);
  // The own server was busy for blob i: fewer connections, and the wait it
  // asked for. Returns whether more than one connection was in use.
  bool busyServer(size_t i, const requestFacts& f);
  void hostFailed(size_t i, size_t h);
  void mirrorFailed(size_t i, size_t h);
  void blobDone(size_t h);
  bool oneTooMany();

  std::vector<blobJob>& jobs_;
  fetchStop stop_;
  fetchProgress progress_;
  hostRates rates_;
  std::vector<blobState> states_;

  guardMutex m_;
  std::condition_variable_any cv_;
  std::vector<std::thread> threads_;
  hostTable hosts_ YD_GUARDED_BY(m_);
  connectionCeiling ceiling_ YD_GUARDED_BY(m_);
  size_t next_ YD_GUARDED_BY(m_) = 0;
  std::set<size_t> handedBack_ YD_GUARDED_BY(m_);
  std::vector<char> announced_ YD_GUARDED_BY(m_);  // "Downloading NAME" is due or said
  std::vector<size_t> started_ YD_GUARDED_BY(m_);
  std::vector<std::string> errors_ YD_GUARDED_BY(m_);
  std::vector<char> finished_ YD_GUARDED_BY(m_);
  bool over_ YD_GUARDED_BY(m_) = false;
  size_t live_ YD_GUARDED_BY(m_) = 0;      // connections (worker threads) running
  size_t inFlight_ YD_GUARDED_BY(m_) = 0;  // requests under way
};

}  // namespace yd
