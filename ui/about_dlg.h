#pragma once

#include <QDialog>
#include <vector>

// The About box: icon, "MIRVO Version 1.0" and OK.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  // owner: the window it is centred over and that stays disabled meanwhile.
  explicit CAboutDlg(QWidget* owner = nullptr);

  // Centres the box over its owner within the screen's work area and runs it.
  int DoModal();

  QWidget* GetDlgItem(int id) const;

  void accept() override;
  void reject() override;

 private:
  std::vector<QWidget*> items_;
};
