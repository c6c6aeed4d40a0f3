/*
 * Builds the listener, the activation and the output worker around one shared set of fields and
 * threads, and answers pointer questions from the input facility.
 */
#include "engine/clicker.h"

#include "engine/limits.h"

namespace vz {

// activation_ receives output_ before that member is constructed, so its constructor may only bind
// the reference.
Clicker::Clicker(platform::InputFacility& input, platform::Clock& clock)
    : input_(input),
      threads_(input),
      activation_(*this, input, clock, threads_, output_),
      output_(*this, input, clock, threads_, activation_),
      listener_(*this, input, clock, threads_, activation_) {}

bool Clicker::can_place_pointer() const { return input_.can_place_pointer(); }

std::optional<platform::ScreenPoint> Clicker::pointer_position() {
  if (!input_.can_place_pointer()) return std::nullopt;
  return input_.pointer_position();
}

std::optional<std::string> Clicker::check_positions(
    const std::vector<platform::ScreenPoint>& points) {
  // Without pointer placement the points go unchecked: nullopt then does not mean they fit.
  if (points.empty() || !input_.can_place_pointer()) return std::nullopt;
  return check_points(points, input_.monitors());
}

}  // namespace vz
