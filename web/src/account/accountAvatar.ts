// Which picture an account shows (the signed-in user in the sidebar and on
// the settings page, other members in lists and on the poster), and the
// pictures kept for the life of the window: the system avatars per asset
// type, each system avatar's picture, and each uploaded avatar's picture per
// account and reference.

import { useEffect, useState } from "react";

import { fetchServicePicture, fetchUserAvatar, servicePicturePath } from "../cloud/operations/auth";
import { fetchSystemAsset, listSystemAssets, type SystemAsset } from "../cloud/operations/system";
import { textColor } from "../state/workspaces";

export const USER_AVATAR_ASSET_TYPE = "user_avatar";

export interface SystemAvatar extends SystemAsset {
  // A local URL of the picture.
  url: string;
}

const assetLists = new Map<string, Promise<SystemAsset[]>>();
const assetPictures = new Map<string, Promise<string>>();
const uploadedPictures = new Map<string, string>();
const uploadedLoads = new Map<string, Promise<string>>();

const objectUrl = (blob: Blob) => URL.createObjectURL(blob);
const uploadKey = (userId: string, ref: string) => `${userId}\u0000${ref}`;

// Forgets every kept picture (tests start each case afresh).
export function resetAccountAvatarCaches(): void {
  assetLists.clear();
  assetPictures.clear();
  uploadedPictures.clear();
  uploadedLoads.clear();
}

function assetList(type: string): Promise<SystemAsset[]> {
  let load = assetLists.get(type);
  if (!load) {
    load = listSystemAssets(type);
    assetLists.set(type, load);
    // A failed load is tried again next time.
    load.catch(() => {
      if (assetLists.get(type) === load) assetLists.delete(type);
    });
  }
  return load;
}

function assetPicture(asset: SystemAsset): Promise<string> {
  const key = `${asset.id}\u0000${asset.blobRef ?? ""}`;
  let load = assetPictures.get(key);
  if (!load) {
    load = fetchSystemAsset(asset.id).then(objectUrl);
    assetPictures.set(key, load);
    load.catch(() => {
      if (assetPictures.get(key) === load) assetPictures.delete(key);
    });
  }
  return load;
}

// The system avatars with their pictures; those whose picture fails are left out.
export async function loadSystemAvatars(type = USER_AVATAR_ASSET_TYPE): Promise<SystemAvatar[]> {
  const assets = await assetList(type);
  const loaded = await Promise.all(
    assets.map((asset) =>
      assetPicture(asset).then(
        (url) => ({ ...asset, url }),
        () => null,
      ),
    ),
  );
  return loaded.filter((entry): entry is SystemAvatar => entry !== null);
}

// Remembers the local picture of an avatar just chosen or uploaded, so that
// it shows at once, before any download.
export function rememberAccountAvatar(userId: string, ref: string, url: string): void {
  uploadedPictures.set(uploadKey(userId, ref), url);
}

function uploadedPicture(userId: string, ref: string, address: string | null = null): Promise<string> {
  const key = uploadKey(userId, ref);
  const known = uploadedPictures.get(key);
  if (known) return Promise.resolve(known);
  let load = uploadedLoads.get(key);
  if (!load) {
    load = (address === null ? fetchUserAvatar(userId) : fetchServicePicture(address)).then((blob) => {
      const url = objectUrl(blob);
      uploadedPictures.set(key, url);
      return url;
    });
    uploadedLoads.set(key, load);
    void load.then(
      () => uploadedLoads.delete(key),
      () => uploadedLoads.delete(key),
    );
  }
  return load;
}

async function systemAvatarPicture(ref: string): Promise<string | null> {
  const assets = await assetList(USER_AVATAR_ASSET_TYPE);
  const asset = assets.find((entry) => entry.blobRef === ref || entry.key === ref);
  return asset ? assetPicture(asset) : null;
}

// A 96 x 96 square with rounded corners in the colour of the user id.
export function placeholderAvatar(userId: string | null): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">` +
    `<rect width="96" height="96" rx="20" ry="20" fill="${textColor(userId || "guest")}"/></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

export interface ResolvedAvatar {
  src: string;
  // The override, the uploaded avatar's, the service's or the system
  // avatar's local picture; null for the placeholder.
  customUrl: string | null;
  placeholder: boolean;
}

type Source =
  | { kind: "override"; url: string }
  | { kind: "uploaded"; userId: string; ref: string; address: string | null }
  | { kind: "system"; ref: string }
  | { kind: "placeholder" };

// An http(s) address is the account's, a member's or the service's choice:
// a picture on the service's own origins is fetched by the backend in the
// pictures' lane and shown from memory; one anywhere else is never fetched
// (the page would tell that host who looks and when), the placeholder
// stands in its place.
function sourceOf(avatarUrl: string | null, userId: string | null, override: string | null): Source {
  if (override) return { kind: "override", url: override };
  const ref = avatarUrl?.trim() ?? "";
  if (/^https?:\/\//i.test(ref)) {
    return userId && servicePicturePath(ref) !== null ? { kind: "uploaded", userId, ref, address: ref } : { kind: "placeholder" };
  }
  if (ref.startsWith("blob:")) return userId ? { kind: "uploaded", userId, ref, address: null } : { kind: "placeholder" };
  if (ref !== "" && !ref.startsWith("local:")) return { kind: "system", ref };
  return { kind: "placeholder" };
}

// The picture shown for an account. While a picture loads, and when it
// fails, the previous one stays (at first the placeholder).
export function useAccountAvatar(avatarUrl: string | null, userId: string | null, override: string | null = null): ResolvedAvatar {
  const source = sourceOf(avatarUrl, userId, override);
  const placeholder = placeholderAvatar(userId);
  const known =
    source.kind === "override"
      ? source.url
      : source.kind === "uploaded"
        ? (uploadedPictures.get(uploadKey(source.userId, source.ref)) ?? null)
        : null;
  const [loaded, setLoaded] = useState<{ key: string; url: string | null } | null>(null);
  const key = JSON.stringify(source);

  useEffect(() => {
    if (source.kind !== "uploaded" && source.kind !== "system") return;
    let live = true;
    const load =
      source.kind === "uploaded" ? uploadedPicture(source.userId, source.ref, source.address) : systemAvatarPicture(source.ref);
    load.then(
      (url) => {
        if (live) setLoaded({ key, url });
      },
      () => {
        if (live && source.kind === "system") setLoaded({ key, url: null });
      },
    );
    return () => {
      live = false;
    };
    // The key stands for the source.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  if (source.kind === "placeholder") return { src: placeholder, customUrl: null, placeholder: true };
  const current = known ?? (loaded?.key === key ? loaded.url : undefined);
  if (current) return { src: current, customUrl: current, placeholder: false };
  // A system reference that matches nothing shows the placeholder; a picture
  // still loading shows the one before.
  if (current === null || loaded === null) return { src: placeholder, customUrl: null, placeholder: true };
  return loaded.url ? { src: loaded.url, customUrl: loaded.url, placeholder: false } : { src: placeholder, customUrl: null, placeholder: true };
}
