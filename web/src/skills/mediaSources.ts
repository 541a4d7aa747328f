// Where the app's skill pictures come from: a staged "local:" picture is
// read from the backend's staging table, and a cloud skill's "blob:" cover
// from the backend's media cache, else downloaded from the cloud service and
// then kept in that cache so the next start shows it without a download.

import { invoke } from "../bridge/core";
import { fetchSkillCover } from "../cloud/operations/skills";
import type { CloudCoverRequest, SkillMediaSources } from "./coverLoader";
import { cachedStagedImageUrl, loadStagedImageUrl } from "./media";

// A failed cache read counts as a miss; a failed cache write is ignored (the
// cache refuses bytes that are not the ones the reference names, as when the
// skill's cover changed since the reference was read).
export async function readCloudCover({ reference, workspaceId, skillId }: CloudCoverRequest): Promise<Uint8Array> {
  const cached = await invoke("read_cloud_media_cache", { reference }).catch(() => null);
  if (cached && cached.length > 0) return Uint8Array.from(cached);
  const bytes = await fetchSkillCover(workspaceId, skillId);
  invoke("write_cloud_media_cache", { reference, bytes: Array.from(bytes) }).catch(() => undefined);
  return bytes;
}

export const skillMediaSources: SkillMediaSources = {
  readCloudCover,
  loadStagedImage: loadStagedImageUrl,
  cachedStagedImage: cachedStagedImageUrl,
};
