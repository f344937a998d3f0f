// A pseudo-terminal link (POSIX only): the simulator holds the master side, the service opens the
// slave side by its path or by a symlink named by the caller, exactly as it opens a real port.
#pragma once

#include <memory>
#include <string>

#include "sim/link.h"

namespace bridge::sim {

class PtyLink : public Link {
 public:
  // Opens a new pty in raw mode. With a non-empty `symlink`, that path is made to point at the
  // slave (an existing symlink there is replaced; any other file there is an error).
  static base::Result<std::unique_ptr<PtyLink>> Open(const std::string& symlink);
  // An opener that makes a new pty at the same symlink on every call (start and replug).
  static LinkOpener Opener(std::string symlink);

  ~PtyLink() override;
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  base::Result<std::string> read(std::chrono::milliseconds timeout) override;
  base::Error write(std::string_view bytes) override;
  // Closes the master (the service's reads fail) and removes the symlink (the path is gone).
  void close() override;
  // The symlink when one was asked for, else the slave's own path.
  std::string path() const override { return symlink_.empty() ? slave_path_ : symlink_; }
  const std::string& slavePath() const { return slave_path_; }

 private:
  PtyLink(int master, int slave, std::string slave_path, std::string symlink);

  int master_;
  // Our own handle on the slave keeps the pty alive while the service has it closed (between its
  // open attempts), so the master never sees a hang-up of its own.
  int slave_;
  std::string slave_path_;
  std::string symlink_;
};

}  // namespace bridge::sim
