/*
 * Rebuilds a blob's verifier by reading back its stored bytes, so an interrupted download can
 * resume.
 */
#include "core/fetch/blob_job.h"

#include "core/base/failure.h"
#include "core/storage/archive_entry.h"
#include "core/storage/entry_check.h"
#include "platform/files.h"

namespace yd {

blteVerifier provenInPlace(const blobJob& job) {
  const uint64_t start = job.entryAt + localHeaderSize;
  try {
    blteVerifier v = checkStored([&](uint64_t at, size_t n) { return job.file->readAt(start + at, n); }, job.ekey,
                                 job.size, job.sha256);
    if (!v.complete()) v.rewindToProven();
    return v;
  } catch (const failure&) {
    // A failed read drops any partial progress: the fresh verifier starts again from byte zero.
    return blteVerifier(job.ekey, job.size, job.sha256);
  }
}

}  // namespace yd
