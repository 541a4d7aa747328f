// Every command the interface may invoke, by family: name -> { args, answer }.

import type { CloudLibraryCommands } from "./cloudLibrary";
import type { DeploymentsCommands } from "./deployments";
import type { EditorsCommands } from "./editors";
import type { FrameworkCommands } from "./framework";
import type { ImportingCommands } from "./importing";
import type { LibraryCommands } from "./library";
import type { ScanCommands } from "./scan";
import type { SessionCommands } from "./session";
import type { ShellCommands } from "./shell";
import type { SkillsCommands } from "./skills";
import type { SyncCommands } from "./sync";
import type { UpdatesCommands } from "./updates";

export type CommandMap = ShellCommands &
  ScanCommands &
  SyncCommands &
  SkillsCommands &
  LibraryCommands &
  DeploymentsCommands &
  FrameworkCommands &
  EditorsCommands &
  ImportingCommands &
  SessionCommands &
  CloudLibraryCommands &
  UpdatesCommands;

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandAnswer<K extends CommandName> = CommandMap[K]["answer"];

export type * from "./cloudLibrary";
export type * from "./deployments";
export type * from "./editors";
export type * from "./framework";
export type * from "./importing";
export type * from "./library";
export type * from "./scan";
export type * from "./session";
export type * from "./shell";
export type * from "./sync";
export type * from "./types";
export type * from "./updates";
