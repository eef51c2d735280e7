#pragma once

#include "viewer/prompts.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora::test {

// Prompts for tests: records every box and chooser and answers choosers from a script, so no
// test ever waits on a modal box.
class ScriptedPrompts final : public Prompts
{
public:
    enum class Kind
    {
        Informacion,
        Advertencia,
        Error,
        Carpeta,
    };

    struct Call
    {
        Kind kind;
        QPointer<QWidget> owner;
        bool hadOwner = false;
        QString titulo;
        QString texto; // empty for the folder chooser
    };

    // Answers for the folder chooser in call order; no value stands for a cancel. Once used
    // up, every further chooser is cancelled.
    void queueFolder(std::optional<QString> answer) { m_folders.append(std::move(answer)); }

    // Called during every box or chooser, as the user would see it (for checks of the state
    // the program is in while the box is open).
    void onCall(std::function<void(const Call&)> hook) { m_hook = std::move(hook); }

    const QList<Call>& calls() const { return m_calls; }
    void clear() { m_calls.clear(); }
    // The texts of the boxes of one kind, oldest first.
    QStringList texts(Kind kind) const;

    void informacion(QWidget* owner, const QString& titulo, const QString& texto) override;
    void advertencia(QWidget* owner, const QString& titulo, const QString& texto) override;
    void error(QWidget* owner, const QString& titulo, const QString& texto) override;
    std::optional<QString> elegir_carpeta(QWidget* owner, const QString& titulo) override;

private:
    void record(Kind kind, QWidget* owner, const QString& titulo, const QString& texto);

    QList<Call> m_calls;
    QList<std::optional<QString>> m_folders;
    std::function<void(const Call&)> m_hook;
};

} // namespace velmora::test
