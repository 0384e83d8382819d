using System;

namespace ORVA.ZeroConfig
{
    /// <summary>ServiceNode to and from the C interface's zc_node.</summary>
    internal static unsafe class NodeRecord
    {
        /// <summary>A call that takes a zc_node whose texts are pinned for its duration.</summary>
        internal delegate T Use<T>(ref NativeMethods.Node record);

        /// <summary>A native record as a new ServiceNode.</summary>
        internal static ServiceNode FromNative(ref NativeMethods.Node node)
        {
            ServiceNode record = new ServiceNode();
            record.ServiceName = NativeMethods.FromUtf8(node.ServiceName);
            record.ServiceType = NativeMethods.FromUtf8(node.ServiceType);
            record.DisplayText = NativeMethods.FromUtf8(node.DisplayText);
            record.HostName = NativeMethods.FromUtf8(node.HostName);
            record.IPAddress = NativeMethods.FromUtf8(node.IPAddress);
            record.IsLocal = node.IsLocal != 0;
            record.IsOnline = node.IsOnline != 0;
            record.TCPPort = node.TCPPort;
            record.JSON = NativeMethods.FromUtf8(node.JSON);
            return record;
        }

        /// <summary>The record at <paramref name="index"/> of a native list, as a new ServiceNode.</summary>
        internal static ServiceNode Read(NodeListHandle list, int index)
        {
            NativeMethods.Node node;
            NativeMethods.zc_node_list_get(list, new UIntPtr((uint)index), out node);
            return FromNative(ref node);
        }

        /// <summary>
        /// Calls <paramref name="use"/> with <paramref name="node"/> as a native
        /// record, its null texts empty, its flags false (they are the service's).
        /// </summary>
        /// <exception cref="ArgumentException">
        /// A text holding a NUL character, which the native record cannot carry.
        /// </exception>
        internal static T With<T>(ServiceNode node, string parameter, Use<T> use)
        {
            byte[] name = Whole(node.ServiceName, "ServiceName", parameter);
            byte[] type = Whole(node.ServiceType, "ServiceType", parameter);
            byte[] display = Whole(node.DisplayText, "DisplayText", parameter);
            byte[] host = Whole(node.HostName, "HostName", parameter);
            byte[] address = Whole(node.IPAddress, "IPAddress", parameter);
            byte[] json = Whole(node.JSON, "JSON", parameter);
            fixed (byte* nameText = name, typeText = type, displayText = display, hostText = host,
                   addressText = address, jsonText = json)
            {
                NativeMethods.Node record = new NativeMethods.Node();
                record.ServiceName = (IntPtr)nameText;
                record.ServiceType = (IntPtr)typeText;
                record.DisplayText = (IntPtr)displayText;
                record.HostName = (IntPtr)hostText;
                record.IPAddress = (IntPtr)addressText;
                record.TCPPort = node.TCPPort;
                record.JSON = (IntPtr)jsonText;
                return use(ref record);
            }
        }

        private static byte[] Whole(string text, string field, string parameter)
        {
            return NativeMethods.WholeUtf8(text ?? string.Empty, field, parameter);
        }
    }
}
