// The page's dialogs: closing with unsaved changes (or a save under way) asks
// first, in the page's own dialog: save and close, close without saving, or
// cancel, whether the close came from the page's close button or from the
// window system. Focus returns to the close button when the dialog ends.
// May call: core.js, save.js (save, unsaved), window.js (closeWindow).
(function (VZ) {
  'use strict';

  const { $, state, save, unsaved, closeWindow } = VZ;

  const closeDialog = $('close-dialog');
  // The close button, and a close the user asks of the window system (the
  // host hands that to the page through window.orvelUI.requestClose).
  function askClose() {
    if (!unsaved() && !state.saving) { closeWindow(); return; }
    if (!closeDialog.open) closeDialog.showModal();
    $('close-save').focus();
  }
  $('btn-close').addEventListener('click', askClose);
  function endCloseDialog() {
    if (closeDialog.open) closeDialog.close();
    $('btn-close').focus();
  }
  $('close-cancel').addEventListener('click', endCloseDialog);
  closeDialog.addEventListener('cancel', (e) => { e.preventDefault(); endCloseDialog(); });
  $('close-discard').addEventListener('click', () => { endCloseDialog(); closeWindow(); });
  $('close-save').addEventListener('click', async () => {
    endCloseDialog();
    if (await save()) closeWindow();
  });

  Object.assign(VZ, { askClose });
})(VZ);
