using Microsoft.Win32.SafeHandles;

namespace ORVA.ZeroConfig
{
    /// <summary>A native zc_node_list, the records a query appends to, freed with its records.</summary>
    internal sealed class NodeListHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private NodeListHandle() : base(true)
        {
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.zc_node_list_free(handle);
            return true;
        }
    }
}
