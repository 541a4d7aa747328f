// Placing library skills into agent tools and projects, removing them
// again, and keeping links and project copies in step with the library.

import type { BackendErrorFields } from "../errors";
import type { DeploymentScope, DeploymentStatus } from "./library";

// The outcome of one deployment target.
export interface DeploymentAlignResult {
  targetKind: DeploymentScope;
  targetInstanceId: string | null;
  targetProjectRoot: string | null;
  deploymentId: string;
  targetPath: string;
  success: boolean;
  error: string | null;
  // The target's failure whole (a BackendError's fields), null on success.
  failure?: BackendErrorFields | null;
  // Where what stood at the target and was not the library's (the user's
  // own file, folder or link replaced under Force) went in the Trash.
  trashedPaths?: string[];
}

// How a replaced link or a diverged project copy is settled.
export type DeploymentResolution = "keep_target" | "use_library" | "keep_both";

// How a replaced link is settled: also, when another skills tool's link took
// the slot, taking the folder it leads to into the library.
export type LinkReplacedAction = DeploymentResolution | "adopt_target";

export interface LinkReplacedResolution {
  deploymentId: string;
  targetPath: string;
  action: LinkReplacedAction;
  // Where the old content was kept ("keep_both"), where it went in the
  // Trash ("use_library"), or the library folder now holding the adopted
  // skill ("adopt_target"); else null.
  preservedPath: string | null;
  deploymentRemoved: boolean;
}

// The project copy after a push, pull or divergence resolution.
export interface ProjectDeploymentSync {
  deploymentId: string;
  targetPath: string;
  status: DeploymentStatus;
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
  remove_deployment: { args: { librarySkillId: string; deploymentId: string }; answer: null };
  // Removes the entity with every deployment target.
  remove_from_library: { args: { librarySkillId: string }; answer: null };
  resolve_library_link_replaced: {
    args: { librarySkillId: string; deploymentId: string; action: LinkReplacedAction };
    answer: LinkReplacedResolution;
  };
  push_project_deployment: { args: { librarySkillId: string; projectRoot: string }; answer: ProjectDeploymentSync };
  // Gives the project copy the credential files it went without (the
  // choice kept per file), then pushes it.
  allow_project_copy_credentials: {
    args: { librarySkillId: string; projectRoot: string; paths: string[] };
    answer: ProjectDeploymentSync;
  };
  pull_project_deployment: { args: { librarySkillId: string; projectRoot: string }; answer: ProjectDeploymentSync };
  resolve_project_divergence: {
    args: { librarySkillId: string; projectRoot: string; action: DeploymentResolution };
    answer: ProjectDeploymentSync;
  };
}
