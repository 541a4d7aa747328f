/*
 * Records key actions as a list of pieces in the order they came and folds the list into one text
 * only when it is answered. A paste thus keeps its place while its text is on the way. The answer
 * goes out from take(), or from the fill() that gives the last waiting paste its text.
 */
#include "shell/held_keys.h"

#include <algorithm>
#include <utility>

namespace tarnix::shell {

namespace {

// Removes the last UTF-8 character of `text`, as BackSpace does in a field.
void erase_last_character(std::string& text) {
  if (text.empty()) return;
  // Steps back over UTF-8 continuation bytes to the lead byte: for "aé", bytes 61 C3 A9, it stops
  // at C3 and leaves "a".
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.erase(at);
}

}  // namespace

void HeldKeys::type(std::string text) {
  if (!active_ || submit_) return;
  pieces_.push_back(Piece{false, false, std::move(text), 0});
}

void HeldKeys::erase() {
  if (!active_ || submit_) return;
  // Kept as a piece because the text before it may still be on its way: paste, BackSpace, then a
  // fill with "abc" answers "ab".
  pieces_.push_back(Piece{true, false, {}, 0});
}

void HeldKeys::enter() {
  if (active_) submit_ = true;
}

std::uint64_t HeldKeys::paste() {
  const std::uint64_t ticket = next_ticket_++;
  // The ticket is used up even when nothing is recorded, so a later fill() with it matches no
  // piece.
  if (active_ && !submit_) pieces_.push_back(Piece{false, true, {}, ticket});
  return ticket;
}

void HeldKeys::fill(std::uint64_t ticket, std::string text) {
  auto it = std::find_if(pieces_.begin(), pieces_.end(),
                         [ticket](const Piece& p) { return p.waiting && p.ticket == ticket; });
  if (it == pieces_.end()) return;
  it->waiting = false;
  it->text = std::move(text);
  answer_when_complete();
}

void HeldKeys::take(Taker taker) {
  active_ = false;
  if (taker_) {
    // Only one page takes the keys; a second take ends the first's wait.
    Taker first = std::move(*taker_);
    taker_.reset();
    first(answer());
    pieces_.clear();
    submit_ = false;
  }
  taker_ = std::move(taker);
  answer_when_complete();
}

void HeldKeys::drop() {
  active_ = false;
  submit_ = false;
  pieces_.clear();
  taker_.reset();
}

json::Json HeldKeys::answer() const {
  std::string text;
  for (const Piece& piece : pieces_) {
    if (piece.erase) {
      erase_last_character(text);
    } else {
      text += piece.text;
    }
  }
  json::Json out = json::Json::object();
  out["text"] = text;
  out["submit"] = submit_;
  return out;
}

void HeldKeys::answer_when_complete() {
  if (!taker_) return;
  if (std::any_of(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.waiting; })) {
    return;
  }
  // State is reset before the call, so a taker that calls back into this object finds it empty.
  Taker taker = std::move(*taker_);
  taker_.reset();
  json::Json held = answer();
  pieces_.clear();
  submit_ = false;
  taker(std::move(held));
}

}  // namespace tarnix::shell
