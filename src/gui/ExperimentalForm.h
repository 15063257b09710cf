// SPDX-License-Identifier: GPL-3.0-or-later
// The "Experimental Features" tool window: draws TExperimentalWindow and forwards the user's edits.
#pragma once

#include <QWidget>

#include "app/ExperimentalWindow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

class TExperimentalForm : public QWidget {
 public:
  TExperimentalForm(QWidget* parent, TProcessingState& state, TExperimentalHooks hooks);
  TExperimentalWindow& Model() { return model_; }
  // The rotation points of the frame view, taken and applied, and shown.
  void TakeRotationPoints();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The widgets from the model, with their signals blocked: a change the program makes is no edit.
  void Render();
  QWidget* BuildFieldRotation();
  QWidget* BuildPreProcessing();
  QWidget* BuildSigmaClipping();
  QWidget* BuildRowColumn();
  void ConnectSpin(QSpinBox* spin, void (TExperimentalWindow::*handler)(int32_t));

  TExperimentalWindow model_;
  QCheckBox *checkActive_ = nullptr, *checkVerticalBlur_ = nullptr, *checkHorizontalBlur_ = nullptr,
            *checkOnlyHorizontalQuality_ = nullptr;
  QLineEdit *rotFirst_ = nullptr, *rotLast_ = nullptr, *obsLat_ = nullptr, *objAlt_ = nullptr, *objAz_ = nullptr,
            *recDur_ = nullptr;
  QSpinBox *udVerticalBlur_ = nullptr, *udHorizontalBlur_ = nullptr, *udBlurMultiplier_ = nullptr,
           *udRowColScaling_ = nullptr, *udRowColPercentile_ = nullptr;
  QLabel *lblVerticalBlur_ = nullptr, *lblHorizontalBlur_ = nullptr, *lblBlurMultiplier_ = nullptr,
         *lblRowColScaling_ = nullptr, *lblRowColPercentile_ = nullptr;
  QRadioButton* sigma_[3] = {};
};
