// The trigger listener: watches the hotkeys and switches the output on and
// off through the activation (activation.h).
//
// It acts on key events where the input facility reports them (every press
// and release in turn, so a tap shorter than any poll still counts) and
// polls every 10 ms where it does not. It sleeps while nothing happens: a
// change of any field wakes it (it installs the fields' change signals).
//
// A key combination that has just been set is armed only once all its keys
// have been seen up: the key the page captured while it was held down, or
// the first key of a combination still held, does not switch the output on
// (or off) by itself.
//
// While the page listens for a key it pauses the hotkeys (pause_hotkeys):
// no combination switches the output on or off then, and one held as the
// pause ends counts only once it has been up. With `keep_hotkeys` on, the
// listener asks the input facility to keep the hotkeys from other programs.
//
// Thread safety: run() is the body of the one listener thread (start()
// starts it); the other members may be called from any thread. A failing
// key query (an unknown key name) is logged and drops that look.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/activation.h"
#include "engine/clicker_fields.h"
#include "engine/clicker_threads.h"
#include "engine/shared_value.h"
#include "platform/clock.h"
#include "platform/input.h"

namespace vz {

class TriggerListener {
 public:
  // Every reference must outlive this object. Installs the fields' change
  // signals: a store to a field wakes the listener and a holding worker.
  TriggerListener(ClickerFields& fields, platform::InputFacility& input, platform::Clock& clock,
                  ClickerThreads& threads, Activation& activation);
  TriggerListener(const TriggerListener&) = delete;
  TriggerListener& operator=(const TriggerListener&) = delete;

  // Starts run() on a thread of its own, acting on the key events from now.
  // A listener that was stopped may be started again.
  void start();
  // Ends the listener that runs (where the desktop's shortcuts have taken
  // over the hotkeys, so that one press does not switch twice): it looks at
  // no key event after this, but for the release of a combination it
  // switched with, and lets go of the hotkeys it keeps.
  void stop();
  // The listener's body: acts on the key events after `from` until the
  // program ends or stop(). Public so that a test can run it on its own
  // thread.
  void run(std::uint64_t from);

  // The longest the hotkeys stay paused without being resumed.
  static constexpr std::chrono::seconds kPauseLimit{30};
  // See Clicker::pause_hotkeys.
  void pause_hotkeys();
  void resume_hotkeys();
  bool hotkeys_paused();

  // How the input facility answered the last request to keep the hotkeys
  // (Kept while nothing is asked for).
  platform::KeepResult kept_result() const { return kept_result_.load(); }

  // Whether the whole input combination, or the turn-off combination, is
  // down now, as the fields give them. Throws InputError for an unknown key.
  bool input_pressed_now();
  bool turn_off_pressed_now();

 private:
  // Told of every store to a field; wakes the listener and the holding worker.
  class FieldSignal final : public ChangeSignal {
   public:
    FieldSignal(TriggerListener& owner, bool key_field) : owner_(owner), key_field_(key_field) {}
    void changed() override;

   private:
    TriggerListener& owner_;
    bool key_field_;
  };

  // The four key fields, in the order of engine/key_fields.h: toggle, second,
  // turn-off and its second.
  using KeyFields = std::array<KeyField, 4>;

  // What the listener is waiting for after it switched the output on or off.
  enum class Waiting { Nothing, InputRelease, TurnOffRelease };
  // The listener's own state between two looks at the keys.
  struct State {
    std::uint64_t key_settings = 0;  // key_settings_ when last looked at
    KeyFields keys;                  // the four key fields when last looked at
    bool input_armed = true;
    bool turn_off_armed = true;
    // Key events before this one cannot arm a combination that was set
    // after them.
    std::uint64_t armed_from = 0;
    Waiting waiting = Waiting::Nothing;
    std::uint64_t self_stops = 0;  // Activation::self_stops when last looked at
    // The combinations the input facility was last asked to keep.
    std::vector<platform::KeyCombination> kept;
  };

  // A key combination as the fields give it, each read once.
  struct Combination {
    KeyField first, second;
    bool both = false;  // double mode: both keys must be down
  };

  // A view of the keys as they are now, not after a given key event.
  static constexpr std::uint64_t kNow = ~std::uint64_t{0};
  // run() for the listener started as `generation`: it ends once another
  // has started or stop() was called.
  void run_as(std::uint64_t from, std::uint64_t generation);
  // One look at the keys as they were after key event `view` (or kNow).
  void pass(State& state, std::uint64_t view);
  // After a key field has changed: a combination that was down as it was set
  // is disarmed, and is armed again once none of its keys is down.
  void note_key_settings(State& state, std::uint64_t view);
  // Notes, as a key field is stored, whether each combination is down.
  void note_key_set();
  Combination input_combination(const KeyFields& keys) const;
  Combination turn_off_combination(const KeyFields& keys) const;
  // Whether the whole combination is down; whether any of its keys is.
  bool all_down(const Combination& keys, std::uint64_t view);
  bool any_down(const Combination& keys, std::uint64_t view);
  bool input_pressed_at(const KeyFields& keys, std::uint64_t view);
  bool turn_off_pressed_at(const KeyFields& keys, std::uint64_t view);
  bool key_down(const std::string& key, std::uint64_t view);
  KeyFields key_fields() const;
  // The hotkeys to keep from other programs now: none with the option off,
  // while paused or once the program ends.
  std::vector<platform::KeyCombination> hotkeys_to_keep(const KeyFields& keys);
  // Asks the facility to keep exactly `wanted`, when it differs from what it
  // was asked last.
  void keep_hotkeys_now(State& state, std::vector<platform::KeyCombination> wanted);
  // How long the listener may sleep before the pause runs out (infinite
  // without a pause).
  platform::Clock::Duration until_pause_ends();

  ClickerFields& fields_;
  platform::InputFacility& input_;
  platform::Clock& clock_;
  ClickerThreads& threads_;
  Activation& activation_;

  FieldSignal field_signal_{*this, false};
  FieldSignal key_field_signal_{*this, true};
  // Bumped (in steps of 4) by every store to a key field, with whether each
  // combination was down at that moment in the two low bits.
  static constexpr std::uint64_t kInputHeld = 1, kTurnOffHeld = 2;
  std::atomic<std::uint64_t> key_settings_{0};
  // The latest key event when a key field was last stored; written before
  // key_settings_ is bumped.
  std::atomic<std::uint64_t> key_set_event_{0};

  // Bumped by start() and stop(): only the listener of the latest start runs.
  std::atomic<std::uint64_t> generation_{0};
  // The end of a pause of the hotkeys, as clock ticks; 0: none.
  std::atomic<platform::Clock::TimePoint::rep> paused_until_{0};
  std::atomic<platform::KeepResult> kept_result_{platform::KeepResult::Kept};
};

}  // namespace vz
