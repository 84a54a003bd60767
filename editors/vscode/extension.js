// Starts virari-dbg --dap for every virari debug session; the path comes from the setting
// virari.debuggerPath.
const vscode = require("vscode");

function activate(context) {
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory("virari", {
      createDebugAdapterDescriptor() {
        const path = vscode.workspace.getConfiguration("virari").get("debuggerPath") || "virari-dbg";
        return new vscode.DebugAdapterExecutable(path, ["--dap"]);
      },
    }),
  );
}

function deactivate() {}

module.exports = { activate, deactivate };
