// The floor for start-up times: a Qt widgets program that shows one empty window.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Selector de Modo"));
    window.resize(640, 480);
    window.show();
    return app.exec();
}
