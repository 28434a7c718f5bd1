#pragma once
// A download streamed into a temporary file beside its target and hashed on
// the way, so that a large file is never held in memory and the target is
// only replaced once the whole file has arrived and checked out.
#include <string>
#include <string_view>

#include "core/base/md5.h"
#include "core/base/program_image.h"
#include "core/base/sha256.h"
#include "core/server/patch_server.h"
#include "platform/files.h"

namespace yd {

class fileSink : public byteSink {
public:
  fileSink(const std::string& target, fileMode mode) : file_(target, mode) {}
  void begin() override {
    file_.truncate(0);
    digest_ = md5();
    strong_ = sha256();
    head_.clear();
  }
  void write(std::string_view chunk) override {
    file_.write(chunk);
    digest_.update(chunk);
    strong_.update(chunk);
    if (head_.size() < programHeadSize) head_.append(chunk.substr(0, programHeadSize - head_.size()));
  }
  // The lower-case hex MD5 and SHA-256 of what the last attempt delivered.
  std::string md5sum() const;
  std::string sha256sum() const;
  uint64_t size() const { return file_.size(); }
  // The first bytes of what the last attempt delivered (up to
  // programHeadSize): enough to tell what kind of program it is.
  const std::string& head() const { return head_; }
  // Puts the downloaded file on disk whole; only commit() may follow.
  void sync() { file_.sync(); }
  // Replaces the target with the downloaded file.
  void commit() { file_.commit(); }

private:
  tempFile file_;
  md5 digest_;
  sha256 strong_;
  std::string head_;
};

}  // namespace yd
