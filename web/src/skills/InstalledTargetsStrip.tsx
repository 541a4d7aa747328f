import { useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { toolDisplayName, toolLogo, toolLogoIsMono } from "../model/toolCatalog";
import { useTranslation } from "../i18n";
import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { Tooltip } from "../ui/Tooltip";
import { fittingChipCount } from "./stripFit";
import { usePopover } from "./usePopover";
import "./skills.css";

export interface InstallTargetChip {
  key: string;
  kind: "agent" | "project";
  toolType?: string | null;
  name: string;
}

export interface InstalledTargetsStripProps {
  targets: readonly InstallTargetChip[];
  folderIcon?: ReactNode;
  labels?: { installed?: string; more?: string; add?: string };
  removingKey?: string | null;
  onRemove?: (target: InstallTargetChip) => void;
  onAdd?: () => void;
  showInstalledLabel?: boolean;
  className?: string;
}

// The strip's clicks stay inside it: none opens the card around it.
const keepInside = (event: MouseEvent) => event.stopPropagation();

function chipName(target: InstallTargetChip): string {
  return target.kind === "agent" && target.toolType && !target.name ? toolDisplayName(target.toolType) : target.name;
}

function TargetIcon({ target, folderIcon }: { target: InstallTargetChip; folderIcon?: ReactNode }) {
  if (target.kind === "project") return <span className="cloud-install__icon">{folderIcon ?? <Icon name="wenjianjia" />}</span>;
  const logo = target.toolType ? toolLogo(target.toolType) : "";
  if (!logo) return null;
  return (
    <span className="cloud-install__icon">
      <img
        src={logo}
        alt=""
        draggable={false}
        className={cx("cloud-install__logo", toolLogoIsMono(target.toolType!) && "tool-logo--mono")}
      />
    </span>
  );
}

// The targets a skill is installed to, as chips that fit on one line, the
// rest behind an overflow button, and an add button.
export function InstalledTargetsStrip({
  targets,
  folderIcon,
  labels,
  removingKey,
  onRemove,
  onAdd,
  showInstalledLabel = true,
  className,
}: InstalledTargetsStripProps) {
  const { t } = useTranslation();
  // The label says "installed" only above targets; without any it says so.
  const installedLabel =
    targets.length > 0 ? (labels?.installed ?? t("skills.installedLabel")) : t("skills.notInstalledLabel");
  const moreLabel = labels?.more ?? t("skills.installedMoreLabel");
  const addLabel = labels?.add ?? t("skills.addInstallTargetLabel");
  const stripRef = useRef<HTMLDivElement | null>(null);
  const measureRef = useRef<HTMLDivElement | null>(null);
  const [shown, setShown] = useState(targets.length);
  const popover = usePopover();

  // Measured in a hidden copy of every part, again whenever the strip resizes.
  useLayoutEffect(() => {
    const strip = stripRef.current;
    const copy = measureRef.current;
    if (!strip || !copy) return;
    // Without chips there is nothing to fit: no layout is read (a page of
    // cards would otherwise force one per card).
    if (targets.length === 0) {
      setShown(0);
      return;
    }
    const widthOf = (selector: string) => copy.querySelector<HTMLElement>(selector)?.getBoundingClientRect().width ?? null;
    const fit = () =>
      setShown(
        fittingChipCount({
          strip: strip.clientWidth,
          label: showInstalledLabel ? widthOf(".cloud-install__label") : null,
          chips: Array.from(copy.querySelectorAll<HTMLElement>(".cloud-install__chip"), (chip) => chip.getBoundingClientRect().width),
          overflow: widthOf(".cloud-install__more"),
          add: widthOf(".cloud-install__add"),
        }),
      );
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    observer.observe(strip);
    return () => observer.disconnect();
  }, [targets, showInstalledLabel, installedLabel, addLabel]);

  const visible = targets.slice(0, shown);
  const hidden = targets.slice(shown);

  const chip = (target: InstallTargetChip, inPopover = false) => {
    const name = chipName(target);
    const removeLabel = t("skills.removeDeploymentTooltip", { name });
    const content = (
      <span
        className={cx("cloud-install__chip", `cloud-install__chip--${target.kind}`, inPopover && "cloud-install__chip--listed")}
      >
        <TargetIcon target={target} folderIcon={folderIcon} />
        {(target.kind === "project" || inPopover) && <span className="cloud-install__name">{name}</span>}
        {onRemove && (
          <Tooltip content={removeLabel}>
            <button
              type="button"
              className="cloud-install__remove"
              aria-label={removeLabel}
              disabled={removingKey === target.key}
              onClick={(event) => {
                event.stopPropagation();
                onRemove(target);
              }}
            >
              <Icon name="x-bold" />
            </button>
          </Tooltip>
        )}
      </span>
    );
    return inPopover ? (
      <li key={target.key} className="cloud-install__entry">
        {content}
      </li>
    ) : (
      <Tooltip key={target.key} content={name}>
        {content}
      </Tooltip>
    );
  };

  const label = showInstalledLabel ? <span className="cloud-install__label">{installedLabel}</span> : null;
  const addButton = (
    <Tooltip content={addLabel}>
      <button type="button" className="cloud-install__add" aria-label={addLabel} onClick={() => onAdd?.()}>
        <Icon name="add-blod" />
      </button>
    </Tooltip>
  );

  return (
    <div ref={stripRef} className={cx("cloud-install", className)} onClick={keepInside}>
      <div ref={measureRef} className="cloud-install__measure" aria-hidden="true">
        {showInstalledLabel && <span className="cloud-install__label">{installedLabel}</span>}
        {targets.map((target) => (
          <span key={target.key} className={cx("cloud-install__chip", `cloud-install__chip--${target.kind}`)}>
            <TargetIcon target={target} folderIcon={folderIcon} />
            {target.kind === "project" && <span className="cloud-install__name">{chipName(target)}</span>}
            {onRemove && <span className="cloud-install__remove" />}
          </span>
        ))}
        <span className="cloud-install__more" />
        <span className="cloud-install__add" />
      </div>
      {label}
      {visible.map((target) => chip(target))}
      {hidden.length > 0 && (
        <Tooltip content={moreLabel}>
          <button
            ref={popover.triggerRef}
            type="button"
            className="cloud-install__more"
            aria-label={moreLabel}
            aria-haspopup="dialog"
            aria-expanded={popover.open}
            onClick={popover.toggle}
          >
            <Icon name="more-horizontal-bold" />
          </button>
        </Tooltip>
      )}
      {addButton}
      {popover.open &&
        hidden.length > 0 &&
        createPortal(
          <div
            ref={popover.popoverRef}
            className="cloud-install__popover"
            role="dialog"
            aria-label={moreLabel}
            style={{ visibility: "hidden" }}
            onClick={keepInside}
          >
            <ul className="cloud-install__list">{hidden.map((target) => chip(target, true))}</ul>
          </div>,
          document.body,
        )}
    </div>
  );
}
