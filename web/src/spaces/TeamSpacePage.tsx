import { useTranslation } from "../i18n";
import { PageHeader } from "../chrome/PageHeader";

// The team space page; loaded as a script of its own on first use.
export default function TeamSpacePage() {
  const { t } = useTranslation();
  return (
    <section className="team-space-page">
      <PageHeader title={t("nav.teamSkills")} />
    </section>
  );
}
