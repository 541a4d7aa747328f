// The one path that stands for a device skill found in several places.

import type { DeviceSkill } from "../model/deviceSkills";

// The path that stands for a skill: the observation holding the skill's own
// content, else the first hashed one, else the first observation or path
// that is not empty.
export function representativePath(skill: DeviceSkill): string | null {
  const hashed = skill.observations.filter((observation) => observation.path && observation.contentHash);
  const own = hashed.find((observation) => observation.contentHash === skill.contentHash);
  if (own) return own.path;
  if (hashed.length > 0) return hashed[0].path;
  return skill.observations[0]?.path || skill.paths[0] || null;
}
