import { useTranslation } from "../i18n";
import { PageHeader } from "../shell/PageHeader";

// The Personal Skills page: the signed-in account's personal cloud space.
export default function PersonalSkillsPage() {
  const { t } = useTranslation();
  return (
    <section className="personal-skills-page">
      <PageHeader title={t("nav.personalSkills")} />
    </section>
  );
}
