using System;
using System.Runtime.InteropServices;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// A native zc_client, freed once no call through it runs any more.
    /// </summary>
    internal sealed class ClientHandle : SafeHandle
    {
        private ClientHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.zc_client_free(handle);
            return true;
        }
    }
}
