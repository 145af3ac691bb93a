#pragma once
// A liveness challenge (a key and three head-turn directions) belongs to the
// public interface as a type only: hosts can neither create nor read one.

namespace vorq {

class ChallengeObject;

} // namespace vorq
