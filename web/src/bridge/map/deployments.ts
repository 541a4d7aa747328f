// Placing library skills into agent tools and projects.

import type { DeploymentScope } from "./library";

// The outcome of one deployment target.
export interface DeploymentAlignResult {
  targetKind: DeploymentScope;
  targetInstanceId: string | null;
  targetProjectRoot: string | null;
  deploymentId: string;
  targetPath: string;
  success: boolean;
  error: string | null;
}

export interface DeploymentsCommands {
  add_library_skill_deployment: {
    args: {
      librarySkillId: string;
      targetInstanceIds: string[];
      targetProjectRoots: string[];
      replaceConflicts?: boolean | null;
      ownerUserId?: string | null;
    };
    answer: DeploymentAlignResult[];
  };
}
