// The fetch of one space's catalogue for an account, which the cloud sync
// installs for the pages that compare their records with the catalogue.
// Without one every fetch fails and the catalogue is never ready.

import type { SkillCatalogItem } from "../model/deviceSkills";

export type WorkspaceCatalogFetcher = (ownerUserId: string, workspaceId: string) => Promise<SkillCatalogItem[]>;

const noCloudClient: WorkspaceCatalogFetcher = () => Promise.reject(new Error("no cloud client"));
let fetcher: WorkspaceCatalogFetcher = noCloudClient;

export function setWorkspaceCatalogFetcher(next: WorkspaceCatalogFetcher | null): void {
  fetcher = next ?? noCloudClient;
}

export function fetchWorkspaceCatalog(ownerUserId: string, workspaceId: string): Promise<SkillCatalogItem[]> {
  return fetcher(ownerUserId, workspaceId);
}
