// The keys typed into a window before its page can take them (main thread
// only).
//
// While holding, the shell records what the keys would have done in the
// page's text field: text typed, a character erased (BackSpace), a paste
// (whose text comes later, from the clipboard) and Enter, after which
// nothing more is held. The page takes it all once, as
// {"text": string, "submit": bool}, answered when every paste has its text;
// holding ends when the page takes the keys or when they are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tarnix::shell {

class HeldKeys {
 public:
  using Taker = std::function<void(json::Json)>;

  bool active() const { return active_; }
  // Begins holding; what is held already stays.
  void start() { active_ = true; }

  // What the keys did, in the order they came; nothing after Enter.
  void type(std::string text);
  void erase();
  void enter();
  // A paste whose text is not known yet: fill() gives it under the ticket
  // (a ticket of keys since dropped or taken fills nothing).
  std::uint64_t paste();
  void fill(std::uint64_t ticket, std::string text);

  // The page takes the keys: holding ends at once, and `taker` gets them
  // when no paste is waiting for its text ({"text": "", "submit": false}
  // when nothing was held). A later take answers a waiting one first with
  // what it has.
  void take(Taker taker);
  // Holding ends and what was held is forgotten; a waiting take gets nothing.
  void drop();

 private:
  struct Piece {
    bool erase = false;
    bool waiting = false;  // a paste whose text has not come yet
    std::string text;
    std::uint64_t ticket = 0;
  };
  json::Json answer() const;
  void answer_when_complete();

  bool active_ = false;
  bool submit_ = false;
  std::uint64_t next_ticket_ = 1;
  std::vector<Piece> pieces_;
  std::optional<Taker> taker_;
};

}  // namespace tarnix::shell
