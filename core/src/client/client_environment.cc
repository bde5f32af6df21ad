/*
 * Publishes the tier in force through one atomic pointer: a state is built and appended first,
 * then its address is release-stored, so a reader's acquire load finds a finished object.
 */
#include "client/client_environment.h"

namespace tavrilo {

EnvironmentTier::EnvironmentTier(std::string tier) : text(std::move(tier)), value(DynamicValue::from_str(text)) {
  auto env = std::make_shared<OrderedDynamicValueMap>();
  (void)env->insert("tier", DynamicValue::from_str(text));
  loggable = std::move(env);
}

ClientEnvironment::ClientEnvironment(const std::optional<std::string>& options_tier)
    : from_options_(options_tier.has_value()) {
  if (!options_tier) return;
  states_.push_back(std::make_unique<const EnvironmentTier>(*options_tier));
  current_.store(states_.back().get(), std::memory_order_release);
}

void ClientEnvironment::set_specs_default(const std::string& tier) {
  if (from_options_) return;
  std::lock_guard lk(mu_);
  // Stores after construction happen under this mutex, so a relaxed load already sees the latest
  // state.
  if (const EnvironmentTier* now = current_.load(std::memory_order_relaxed); now && now->text == tier) return;
  states_.push_back(std::make_unique<const EnvironmentTier>(tier));
  current_.store(states_.back().get(), std::memory_order_release);
}

}  // namespace tavrilo
