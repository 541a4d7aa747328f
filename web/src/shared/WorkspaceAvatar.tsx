// A workspace's picture: its avatar from the cloud API (fetched once per path
// for the life of the window), else the Personal Space picture for the
// personal space, else a coloured square with the name's first letter.

import { useEffect, useState } from "react";

import { fetchWorkspaceAvatar } from "../cloud/operations/workspaces";
import type { CloudWorkspace } from "../cloud/records";
import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { textColor, workspaceInitial } from "../state/workspaces";
import "./workspaceAvatar.css";

const pictures = new Map<string, string>();
const pending = new Map<string, Promise<string>>();

function loadAvatar(path: string): Promise<string> {
  const known = pictures.get(path);
  if (known) return Promise.resolve(known);
  let load = pending.get(path);
  if (!load) {
    load = fetchWorkspaceAvatar(path)
      .then((blob) => {
        const url = URL.createObjectURL(blob);
        pictures.set(path, url);
        return url;
      })
      .finally(() => pending.delete(path));
    pending.set(path, load);
  }
  return load;
}

function useAvatarPicture(path: string | null): string | null {
  const [url, setUrl] = useState<string | null>(() => (path ? (pictures.get(path) ?? null) : null));
  useEffect(() => {
    setUrl(path ? (pictures.get(path) ?? null) : null);
    if (!path || pictures.has(path)) return;
    let current = true;
    loadAvatar(path).then(
      (next) => current && setUrl(next),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [path]);
  return url;
}

export function WorkspaceAvatar({
  workspace,
  className,
}: {
  workspace: Pick<CloudWorkspace, "id" | "name" | "workspaceType" | "avatarUrl">;
  className?: string;
}) {
  const picture = useAvatarPicture(workspace.avatarUrl);
  if (picture) return <img className={cx("workspace-avatar", className)} src={picture} alt="" draggable={false} />;
  if (workspace.workspaceType === "personal") {
    return (
      <span className={cx("workspace-avatar", "workspace-avatar--personal", className)} aria-hidden="true">
        <Icon name="zhishiku" />
      </span>
    );
  }
  return (
    <span
      className={cx("workspace-avatar", "workspace-avatar--letter", className)}
      style={{ background: textColor(workspace.id || workspace.name) }}
      aria-hidden="true"
    >
      {workspaceInitial(workspace.name)}
    </span>
  );
}
