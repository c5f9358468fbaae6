/*
 * A fake global hot key. It logs each register and unregister call as text, keeps the pair last
 * registered, and refuses the keys listed in refused.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vigilor/gui/hot_key.h"

namespace CorvantiPellora::Tocsinet::Gui::Testing {

// Records what the frame asks of the desktop; refuses the combinations it is told to.
class FakeHotKey : public GlobalHotKey {
 public:
  void SetHandler(std::function<void()> handler) override { this->handler = std::move(handler); }
  bool Register(std::uint32_t modifiers, std::uint32_t key) override {
    calls.push_back("register " + std::to_string(modifiers) + " " + std::to_string(key));
    // A refused key is logged but leaves registered as it was; only Unregister clears it.
    if (refused.count(key) != 0) return false;
    registered = {modifiers, key};
    return true;
  }
  void Unregister() override {
    calls.push_back("unregister");
    registered.reset();
  }

  std::vector<std::string> calls;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> registered;
  std::set<std::uint32_t> refused;

  // Kept so that tests can call it as the desktop would when the key is pressed.
  std::function<void()> handler;
};

}  // namespace CorvantiPellora::Tocsinet::Gui::Testing
