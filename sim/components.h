// Platform components: simulated drivers of the platform (setting store,
// service dispatcher, ...) that a boot starts before the setup driver runs.
// Each reads its own top-level section of the profile and installs its
// protocols through Boot::Offer, so that the profile can hold any of them
// back until a script installs it by name (Boot::InstallHeldBack).
//
// Adding a component: write sim/platform/<name>.cpp with a function that
// returns its ComponentType, and list that function in BuiltinComponentTypes
// (components.cpp).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/profile.h"

namespace sim {

class Boot;

class PlatformComponent {
 public:
  virtual ~PlatformComponent() = default;
  // Runs once per boot while the firmware is built: after the system table,
  // the protocol database and the driver's image handle exist, before the
  // driver module is loaded.
  virtual void Start(Boot& boot) = 0;
};

struct ComponentType {
  // Top-level profile key. A boot creates the component exactly when the
  // profile has this section.
  std::string section;
  // Reads and checks the section (ProfileNode accessors throw ProfileError);
  // the result is kept in Profile::components[section].
  std::function<std::any(const ProfileNode& section)> parse;
  // Creates one boot's instance from the parsed section.
  std::function<std::unique_ptr<PlatformComponent>(const std::any& config)> create;
};

// Built-in types first, then those registered at run time, in order.
std::vector<ComponentType> ComponentTypes();
// Throws std::logic_error when the section name is already taken (also by a
// section of the profile itself).
void RegisterComponentType(ComponentType type);
// Removes a type registered at run time; for tests.
void UnregisterComponentType(const std::string& section);

// Typed access to a parsed section: std::any_cast with a clear failure.
template <class Config>
const Config& ComponentConfig(const std::any& config) {
  const Config* c = std::any_cast<Config>(&config);
  if (!c) throw std::logic_error("platform component configuration of the wrong type");
  return *c;
}

}  // namespace sim
