// The page's dialogs: closing with unsaved changes (or a save under way) asks
// first, in the page's own dialog: save and close, close without saving, or
// cancel. Focus returns to the close button when the dialog ends.
// May call: core.js, save.js (save, unsaved), window.js (closeWindow).
(function (VZ) {
  'use strict';

  const { $, state, save, unsaved, closeWindow } = VZ;

  const closeDialog = $('close-dialog');
  $('btn-close').addEventListener('click', () => {
    if (!unsaved() && !state.saving) { closeWindow(); return; }
    closeDialog.showModal();
    $('close-save').focus();
  });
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
})(VZ);
