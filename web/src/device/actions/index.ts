// The actions of the Device Skills page and their dialogs.

export {
  useDeviceSkillActions,
  type DeviceSkillActionRunners,
  type DeviceSkillActions,
  type DeviceSkillActionsOptions,
} from "./useDeviceSkillActions";
export type { DeviceCloudOperations, InstallPromptResult, RowOperation } from "./cloud";
export type { DeployFocus, DeviceSkillView } from "./plan";
