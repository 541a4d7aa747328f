// Removing skills found by the latest scan.

export interface SkillsCommands {
  // Answers the requested paths, unchanged and in order.
  uninstall_skills: { args: { paths: string[]; customRoots: string[] }; answer: string[] };
}
